// The web engine's own context menu. A page that shows a menu of its own cancels
// the contextmenu event, and the engine shows nothing; otherwise only the items
// that edit text stay (the clipboard, delete, select all, input methods, emoji,
// spelling): navigation, reload, developer, link, image and media items never
// show, and a menu with nothing left is not shown at all.
#pragma once

#include <webkit2/webkit2.h>

namespace tessaran::shell {

bool keeps_context_menu_action(WebKitContextMenuAction action);

// Reduces `menu` to the items kept, without separators at its ends or in a row.
// TRUE when nothing is left (the handler's answer: show no menu).
gboolean reduce_context_menu(WebKitContextMenu* menu);

// Connects the reduction to the view's "context-menu" signal.
void reduce_context_menus_of(WebKitWebView* view);

}  // namespace tessaran::shell
