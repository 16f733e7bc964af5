#include "shell/tray_gtk.h"

#include "shell/log_targets.h"
#include "shell/menu_gtk.h"
#include "shell/tray_sni.h"

#include "support/log.h"

#include <gdk/gdkx.h>

#include <memory>

// GtkStatusIcon is deprecated in GTK 3 but is what XEmbed tray hosts show, with a tooltip.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tessaran::shell {

GdkPixbuf* default_window_icon() {
  constexpr int kSize = 256;
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  gdk_pixbuf_fill(icon, 0x00000000);
  // A teal rounded square with a white "T".
  int stride = gdk_pixbuf_get_rowstride(icon);
  guchar* px = gdk_pixbuf_get_pixels(icon);
  auto put = [&](int x, int y, guchar r, guchar g, guchar b) {
    guchar* p = px + y * stride + x * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  constexpr int kRadius = 48;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      int cx = x < kRadius ? kRadius : x >= kSize - kRadius ? kSize - kRadius - 1 : x;
      int cy = y < kRadius ? kRadius : y >= kSize - kRadius ? kSize - kRadius - 1 : y;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > kRadius * kRadius) continue;
      bool bar = y >= 56 && y < 96 && x >= 56 && x < 200;
      bool stem = y >= 56 && y < 208 && x >= 108 && x < 148;
      if (bar || stem)
        put(x, y, 255, 255, 255);
      else
        put(x, y, 0x1f, 0xa3, 0x9a);
    }
  return icon;
}

struct TrayIcon {
  GtkWidget* menu = nullptr;
  GdkPixbuf* icon = nullptr;
  std::string tooltip;
  GtkStatusIcon* status = nullptr;      // while no watcher is on the bus
  StatusNotifierItem* item = nullptr;   // made when a watcher is first seen
  bool use_item = false;
  bool menu_shown = false;              // the status icon has no tooltip meanwhile
};

namespace {

// A host embeds the icon before it gives it a place on screen: the place is told
// once the icon has its size there, once per embedding.
constexpr const char* kPlaced = "tessaran-tray-placed";
// The icon's place on screen, if it has one now. The host may be swapping the
// window the icon sits in: an X error then is no place, not the program's end.
bool icon_area(GtkStatusIcon* icon, GdkRectangle* area) {
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = display && GDK_IS_X11_DISPLAY(display);
  if (x11) gdk_x11_display_error_trap_push(display);
  bool placed = gtk_status_icon_get_geometry(icon, nullptr, area, nullptr);
  if (x11) placed = gdk_x11_display_error_trap_pop(display) == 0 && placed;
  return placed && area->width > 1 && area->height > 1;
}

void tell_place(GtkStatusIcon* icon) {
  GdkRectangle area{};
  if (!gtk_status_icon_is_embedded(icon) || g_object_get_data(G_OBJECT(icon), kPlaced) || !icon_area(icon, &area))
    return;
  g_object_set_data(G_OBJECT(icon), kPlaced, GINT_TO_POINTER(1));
  TLOG_INFO(kShellTarget, "[tray] Tray icon shown by the tray host at {},{} {}x{}", area.x, area.y, area.width,
            area.height);
}

GtkStatusIcon* make_status_icon(TrayIcon* tray) {
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(tray->icon);
  if (!icon) return nullptr;
  // No gtk_status_icon_set_name: on an icon that a tray host has already taken
  // up it unrealizes and re-shows the icon's window, and the second embedding
  // makes GDK thaw updates it never froze (a Gdk critical warning). The name
  // only sorts icons in some trays.
  gtk_status_icon_set_title(icon, "Tessaran Desktop");
  if (!tray->menu_shown) gtk_status_icon_set_tooltip_text(icon, tray->tooltip.c_str());
  auto popup = +[](GtkStatusIcon* icon, guint button, guint time, gpointer m) {
    gtk_menu_popup(GTK_MENU(m), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  };
  g_signal_connect(icon, "popup-menu", G_CALLBACK(popup), tray->menu);
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer m) {
                     gtk_menu_popup(GTK_MENU(m), nullptr, nullptr, gtk_status_icon_position_menu, icon, 1,
                                    gtk_get_current_event_time());
                   }),
                   tray->menu);
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GtkStatusIcon* icon, GParamSpec*, gpointer) {
                     if (gtk_status_icon_is_embedded(icon)) {
                       tell_place(icon);
                       return;
                     }
                     g_object_set_data(G_OBJECT(icon), kPlaced, nullptr);
                     TLOG_INFO(kShellTarget, "[tray] Tray icon not shown: no tray host");
                   }),
                   nullptr);
  g_signal_connect(icon, "notify::size", G_CALLBACK(+[](GtkStatusIcon* icon, GParamSpec*, gpointer) { tell_place(icon); }),
                   nullptr);
  gtk_status_icon_set_visible(icon, TRUE);
  return icon;
}

// Offers the icon as an item while a watcher is there, else as a status icon.
void follow_watcher(TrayIcon* tray, bool watcher) {
  if (watcher && !tray->item) {
    std::string error;
    tray->item = status_notifier_create(tray->menu, tray->icon, tray->tooltip, &error);
    if (!tray->item) TLOG_WARN(kShellTarget, "[tray] No status notifier item ({}); the status icon stays", error);
  }
  tray->use_item = watcher && tray->item;
  if (tray->item) status_notifier_set_active(tray->item, tray->use_item);
  if (tray->use_item && tray->status) {
    g_object_unref(tray->status);
    tray->status = nullptr;
  } else if (!tray->use_item && !tray->status) {
    tray->status = make_status_icon(tray);
  }
}

}  // namespace

Outcome<TrayIcon*> tray_create(const std::vector<MenuEntry>& entries, const std::string& tooltip, GdkPixbuf* icon,
                                std::function<void(const std::string&)> on_choice) {
  if (!icon) return fail("no icon");
  auto choice = std::make_shared<MenuCallback>(std::move(on_choice));
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const MenuEntry& e : entries) {
    if (e.kind == MenuEntry::Kind::Separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    if (e.id.empty()) {
      g_object_unref(menu);
      return fail("tray menu item " + e.label + " has no id");
    }
    GtkWidget* item = gtk_menu_item_new_with_label(e.label.c_str());
    gtk_widget_set_sensitive(item, e.enabled);
    connect_activate(item, choice, e.id);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  auto* tray = new TrayIcon{menu, GDK_PIXBUF(g_object_ref(icon)), tooltip};
  // While the menu is shown the icon has no tooltip: one would lie over the menu. Without
  // its text GTK takes down a tooltip already shown.
  auto menu_shown = +[](GtkWidget*, gpointer data) {
    auto* tray = static_cast<TrayIcon*>(data);
    tray->menu_shown = true;
    if (tray->status) gtk_status_icon_set_tooltip_text(tray->status, nullptr);
  };
  auto menu_hidden = +[](GtkWidget*, gpointer data) {
    auto* tray = static_cast<TrayIcon*>(data);
    tray->menu_shown = false;
    if (tray->status) gtk_status_icon_set_tooltip_text(tray->status, tray->tooltip.c_str());
  };
  g_signal_connect(menu, "map", G_CALLBACK(menu_shown), tray);
  g_signal_connect(menu, "unmap", G_CALLBACK(menu_hidden), tray);
  follow_watcher(tray, status_notifier_watcher_present());
  if (!tray->use_item && !tray->status) {
    g_signal_handlers_disconnect_by_data(menu, tray);
    g_object_unref(menu);
    delete tray;
    return fail("the status icon could not be created");
  }
  TLOG_INFO(kShellTarget, "[tray] Offered as {}", tray->use_item ? "a status notifier item" : "a status icon");
  watch_status_notifier_watcher([tray](bool present) {
    if (present == tray->use_item) return;
    follow_watcher(tray, present);
    TLOG_INFO(kShellTarget, "[tray] Watcher {}: offered as {}", present ? "appeared" : "gone",
              tray->use_item ? "a status notifier item" : "a status icon");
  });
  return tray;
}

// The same text again changes nothing the icon or the tray host shows (while a
// recording runs it is set five times a second).
void tray_set_tooltip(TrayIcon* tray, const std::string& text) {
  if (text == tray->tooltip) return;
  tray->tooltip = text;
  if (tray->status && !tray->menu_shown) gtk_status_icon_set_tooltip_text(tray->status, text.c_str());
  if (tray->item) status_notifier_set_title(tray->item, text);
}

bool tray_is_shown(TrayIcon* tray) {
  if (tray->use_item) return status_notifier_connected(tray->item);
  return tray->status && gtk_status_icon_is_embedded(tray->status);
}

GtkStatusIcon* tray_status_icon(TrayIcon* tray) { return tray->status; }

bool tray_uses_status_notifier(TrayIcon* tray) { return tray->use_item; }

}  // namespace tessaran::shell
