/*
 * Cuts the web engine's context menu down to its text-editing entries just before it would be
 * shown. The signal handler passes the menu to the reduction, which checks its items against an
 * allow-list and removes the rest. What the reduction returns goes straight back to the engine as
 * the handler's answer.
 */
#include "shell/context_menu_gtk.h"

#include <vector>

namespace tessaran::shell {

// An allow-list: an action not named here, a custom item's included, falls to the default and is
// dropped.
bool keeps_context_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

gboolean reduce_context_menu(WebKitContextMenu* menu) {
  // Removal waits until the walk is over, because the list belongs to the menu and would change
  // under the loop.
  std::vector<WebKitContextMenuItem*> dropped;
  bool after_item = false;  // a separator is kept only between two kept items
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Back, separator, Copy, separator, Reload, separator, Paste becomes Copy, separator, Paste:
      // the first separator has no kept item before it, the third finds one already pending.
      if (!after_item || pending_separator) dropped.push_back(item);
      else pending_separator = item;
      continue;
    }
    if (!keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      dropped.push_back(item);
      continue;
    }
    after_item = true;
    pending_separator = nullptr;
  }
  if (pending_separator) dropped.push_back(pending_separator);
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) == 0;
}

void reduce_context_menus_of(WebKitWebView* view) {
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
                     return reduce_context_menu(menu);
                   }),
                   nullptr);
}

}  // namespace tessaran::shell
