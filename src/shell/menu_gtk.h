// The application menu bar as GTK widgets.
#pragma once

#include "support/app_handle.h"
#include "support/outcome.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaran::shell {

using MenuCallback = std::function<void(const std::string&)>;

// Calls `callback` with `value` whenever `item` is activated.
void connect_activate(GtkWidget* item, std::shared_ptr<MenuCallback> callback, const std::string& value);

struct MenuBarWidgets {
  GtkWidget* bar = nullptr;  // owned (floating reference sunk)
  GtkAccelGroup* accel = nullptr;
  // The own items by id (widgets of `bar`).
  std::vector<std::pair<std::string, GtkWidget*>> own;
  // The accelerators of the items that act before the page (acts_before_the_page).
  struct FirstKey {
    guint key;
    GdkModifierType mods;
    GtkWidget* item;
  };
  std::vector<FirstKey> first_keys;
};

// Own items call `on_choice` with their id, standard items `on_standard` with their
// action; standard items of other platforms (services, hide, show all) are left out.
// The error text names the first entry that could not be built.
Outcome<MenuBarWidgets> build_menu_bar(const std::vector<Submenu>& menu, std::function<void(const std::string&)> on_standard,
                                       std::function<void(const std::string&)> on_choice);

// Gives `window` the menu's accelerators behind its web view: a key goes to the page
// first and reaches the accelerators only when the page left it alone (the memo's
// Ctrl+S saves instead of toggling the sidebar); the keys of `first_keys` (quitting)
// act at once, whatever the page is doing. detach undoes both.
void attach_accelerators(GtkWindow* window, const MenuBarWidgets& menu);
void detach_accelerators(GtkWindow* window, const MenuBarWidgets& menu);

// While the page shows a dialog, confirmation, palette or guide, the own items wait:
// neither their keys nor a click act, and they show greyed; quitting still works.
void hold_menu(const MenuBarWidgets& menu, bool held);

void show_about_dialog(GtkWindow* parent, const std::string& name, const std::string& version, GdkPixbuf* icon);

}  // namespace tessaran::shell
