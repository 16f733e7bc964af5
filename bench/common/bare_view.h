// What the bare GTK + WebKitGTK reference programs share: pages served from a table in
// memory under a scheme of their own, and a window holding a web view that makes the
// shell's choices when asked (a page drawn on the CPU; a transparent window, an RGBA
// visual and a clear background, drawn on the accelerated path; the second view in the
// first one's web process).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets.h"

namespace tessaran::bench {

// Registers `scheme` (as secure) on `context`, answered from `table`.
inline void serve_assets(WebKitWebContext* context, const char* scheme, const shell::AssetTable& table) {
  webkit_web_context_register_uri_scheme(
      context, scheme,
      [](WebKitURISchemeRequest* request, gpointer t) {
        auto asset = shell::resolve_asset(*static_cast<const shell::AssetTable*>(t), webkit_uri_scheme_request_get_path(request));
        auto* body = new std::string(std::move(asset->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), asset->content_type.c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      const_cast<shell::AssetTable*>(&table), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
}

struct BareWindow {
  GtkWidget* window;
  WebKitWebView* view;
};

// A window (not shown yet) of `width` × `height` with a web view: in `context`, or beside
// `related` in its web process when given; `cpu_drawn` never uses GL, `transparent`
// shows what lies behind the page's clear parts.
inline BareWindow bare_window(WebKitWebContext* context, WebKitWebView* related, WebKitUserContentManager* content,
                              int width, int height, bool cpu_drawn, bool transparent) {
  WebKitSettings* settings = webkit_settings_new();
  if (cpu_drawn) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                        "settings", settings, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, nullptr));
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  return {window, WEBKIT_WEB_VIEW(view)};
}

}  // namespace tessaran::bench
