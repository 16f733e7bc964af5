/*
 * Builds the menu bar from the menu model and decides who gets a key first, the page or the menu.
 * The builder returns the bar, its accelerator group, the application's own items and the keys
 * that cannot wait; attaching gives a window the group and a copy of those keys, which the key
 * handler consults. Choices leave through two callbacks, one for standard actions and one for own
 * ids. The item pointers are borrowed from the bar, so a window must be detached before the bar
 * goes away.
 */
#include "shell/menu_gtk.h"

#include "shell/menu.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tessaran::shell {
namespace {

bool other_platform_only(const std::string& action) {
  return action == "services" || action == "hide" || action == "hide_others" || action == "show_all";
}

// Includes the actions left out on this platform, so that the builder can skip those quietly and
// still report a misspelt one as an error.
bool known_standard(const std::string& action) {
  for (const char* a : {"about", "undo", "redo", "cut", "copy", "paste", "select_all", "minimize", "maximize", "fullscreen"})
    if (action == a) return true;
  return other_platform_only(action);
}

constexpr const char* kFirstKeysKey = "tessaran-first-keys";

// Masks out the lock keys and lowers the key value, so Ctrl+Q with Caps Lock on, which arrives as
// Q, still matches the stored q. Ctrl+Shift+Q does not, as its modifiers differ.
bool is_first_key(const MenuBarWidgets::FirstKey& k, const GdkEventKey* event) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  return gdk_keyval_to_lower(event->keyval) == k.key && mods == guint(k.mods);
}

// GTK tries a window's accelerators before its focus widget, so a page would never
// see a key the menu has. WebKit answers at once that it took every key, hands it to
// the page, and sends a key the page left alone (not prevented, no text edited)
// through GTK again, when the view declines it: only then do the accelerators get
// it. Keys without Ctrl, Alt or Super keep GTK's order (no accelerator is one). A
// first key (quitting) acts at once: a page whose script is busy never answers.
gboolean page_keys_first(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
  // FALSE leaves the key to the window's own handler, which runs after this one.
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus) || !(event->state & kModifiers)) return FALSE;
  if (auto* first = static_cast<std::vector<MenuBarWidgets::FirstKey>*>(g_object_get_data(G_OBJECT(widget), kFirstKeysKey)))
    for (const auto& k : *first)
      if (is_first_key(k, event) && gtk_widget_is_sensitive(k.item)) {
        gtk_widget_activate(k.item);
        return TRUE;
      }
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  // The window's own key bindings, where GTK's order ends; never the view a third time.
  GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_BIN))->key_press_event(widget, event);
  return TRUE;
}

}  // namespace

void attach_accelerators(GtkWindow* window, const MenuBarWidgets& menu) {
  gtk_window_add_accel_group(window, menu.accel);
  // The window owns this copy; it is deleted when the data is cleared or replaced, or when the
  // window is finalized.
  g_object_set_data_full(G_OBJECT(window), kFirstKeysKey, new std::vector<MenuBarWidgets::FirstKey>(menu.first_keys),
                         [](gpointer p) { delete static_cast<std::vector<MenuBarWidgets::FirstKey>*>(p); });
  g_signal_connect(window, "key-press-event", G_CALLBACK(page_keys_first), nullptr);
}

void detach_accelerators(GtkWindow* window, const MenuBarWidgets& menu) {
  // Matches on function and data together, so both must be the same as at connect.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(page_keys_first), nullptr);
  // Setting null runs the deleter given at attach.
  g_object_set_data(G_OBJECT(window), kFirstKeysKey, nullptr);
  gtk_window_remove_accel_group(window, menu.accel);
}

void hold_menu(const MenuBarWidgets& menu, bool held) {
  // Held, settings goes grey and app_quit stays usable; released, the own items all become usable
  // again. Standard items are not in this list and keep their state.
  for (const auto& [id, item] : menu.own) gtk_widget_set_sensitive(item, !held || acts_before_the_page(id));
}

// Each connection owns its Bound, which is deleted when the handler is disconnected or the item
// goes away. The callback behind it is shared by the items of one kind and lasts as long as the
// last of them.
void connect_activate(GtkWidget* item, std::shared_ptr<MenuCallback> callback, const std::string& value) {
  struct Bound {
    std::shared_ptr<MenuCallback> callback;
    std::string value;
  };
  g_signal_connect_data(
      item, "activate",
      G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
        auto* b = static_cast<Bound*>(p);
        (*b->callback)(b->value);
      }),
      new Bound{std::move(callback), value}, [](gpointer p, GClosure*) { delete static_cast<Bound*>(p); },
      GConnectFlags(0));
}


// On success the caller owns one reference each to the bar and the accelerator group. The first
// bad entry releases both and returns the error text, so no partial menu comes back.
Outcome<MenuBarWidgets> build_menu_bar(const std::vector<Submenu>& menu, MenuCallback on_standard,
                                       MenuCallback on_choice) {
  auto standard = std::make_shared<MenuCallback>(std::move(on_standard));
  auto choice = std::make_shared<MenuCallback>(std::move(on_choice));
  GtkAccelGroup* accel = gtk_accel_group_new();
  GtkWidget* bar = gtk_menu_bar_new();
  // A new widget's reference is floating; sinking it makes it a real one, to hand to the caller or
  // to drop on refusal.
  g_object_ref_sink(bar);
  MenuBarWidgets widgets{bar, accel, {}, {}};
  auto refused = [&](std::string text) {
    g_object_unref(bar);
    g_object_unref(accel);
    return fail(std::move(text));
  };
  for (const Submenu& sub : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accel);
    bool last_was_separator = true;  // no separator at the top
    for (const MenuEntry& e : sub.entries) {
      GtkWidget* item = nullptr;
      switch (e.kind) {
        case MenuEntry::Kind::Separator:
          // Skipped entries leave last_was_separator as it was, so separators around them still
          // merge: the first menu comes out as about, separator, settings, separator, app_quit.
          if (last_was_separator) continue;
          item = gtk_separator_menu_item_new();
          break;
        case MenuEntry::Kind::Standard:
          if (!known_standard(e.id)) return refused(fmt::format("unknown standard menu item {}", e.id));
          if (other_platform_only(e.id)) continue;
          item = gtk_menu_item_new_with_label(e.label.c_str());
          connect_activate(item, standard, e.id);
          break;
        case MenuEntry::Kind::Own:
          if (e.id.empty()) return refused(fmt::format("menu item {} has no id", e.label));
          item = gtk_menu_item_new_with_label(e.label.c_str());
          connect_activate(item, choice, e.id);
          if (!e.accelerator.empty()) {
            auto a = parse_accelerator(e.accelerator);
            // A text that does not parse and a key name GDK does not know end in the same refusal.
            guint key = a ? gdk_keyval_from_name(a->key.c_str()) : GDK_KEY_VoidSymbol;
            if (!a || key == GDK_KEY_VoidSymbol) {
              // The item is not in a menu yet, so releasing the bar would not reach it.
              gtk_widget_destroy(item);
              return refused(fmt::format("invalid accelerator {} of menu item {}", e.accelerator, e.id));
            }
            int mods = (a->ctrl ? GDK_CONTROL_MASK : 0) | (a->shift ? GDK_SHIFT_MASK : 0) |
                       (a->alt ? GDK_MOD1_MASK : 0) | (a->super ? GDK_SUPER_MASK : 0);
            gtk_widget_add_accelerator(item, "activate", accel, key, GdkModifierType(mods), GTK_ACCEL_VISIBLE);
            if (acts_before_the_page(e.id)) widgets.first_keys.push_back({key, GdkModifierType(mods), item});
          }
          widgets.own.emplace_back(e.id, item);
          break;
      }
      last_was_separator = e.kind == MenuEntry::Kind::Separator;
      gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return widgets;
}

void show_about_dialog(GtkWindow* parent, const std::string& name, const std::string& version, GdkPixbuf* icon) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, name.c_str());
  gtk_about_dialog_set_version(about, version.c_str());
  if (icon) gtk_about_dialog_set_logo(about, icon);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // The call does not wait for the dialog: it returns once the dialog is shown, and a response,
  // closing it included, destroys it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace tessaran::shell
