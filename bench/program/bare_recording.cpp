// The recording's reference: a bare GTK + WebKitGTK program with the program's two
// windows (a main window of 1280 × 800 drawn on the CPU; a transparent, undecorated
// overlay of the compact bar's size above it, on the accelerated path, in the main
// view's web process) that replays the events each page of the program received during
// a recording, at the times they came, each through the engine's plainest call into a
// page (`webkit_web_view_call_async_javascript_function` with the event's name and JSON
// text as arguments). The pages write them into plain elements (bare_page/).
//
//   tessaran-bench-bare-recording TRACE
//
// TRACE is a JSON array of [window, milliseconds from the start, event, payload text].
// Prints "REPORT start" when both pages have loaded and the replay begins (two seconds
// later), "REPORT end" after the last event, and goes on until it is ended.
#include "../common/bare_view.h"
#include "shell/assets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tessaran::shell {
const AssetTable& bare_recording_assets();
}

namespace {

struct Event {
  WebKitWebView* view;
  gint64 at_us;
  std::string name, payload;
};

struct Replay {
  std::vector<Event> events;
  size_t next = 0;
  gint64 start_us = 0;
  int loaded = 0;
};

void deliver(const Event& e) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "e", g_variant_new_string(e.name.c_str()));
  g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(e.payload.c_str()));
  // The engine reads the arguments without taking the floating reference: ours to drop.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(e.view, "window.__bare(e, p)", -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  g_variant_unref(arguments);
}

// Delivers every event that is due, then waits for the next one.
gboolean step(gpointer p) {
  auto& r = *static_cast<Replay*>(p);
  const gint64 now = g_get_monotonic_time() - r.start_us;
  while (r.next < r.events.size() && r.events[r.next].at_us <= now) deliver(r.events[r.next++]);
  if (r.next == r.events.size()) {
    std::printf("REPORT end\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
  }
  g_timeout_add(static_cast<guint>((r.events[r.next].at_us - now + 999) / 1000), step, p);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TRACE\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  nlohmann::json trace = nlohmann::json::parse(std::ifstream(argv[1]), nullptr, false);
  if (!trace.is_array()) {
    std::fprintf(stderr, "%s: not a JSON array\n", argv[1]);
    return 2;
  }

  static Replay replay;
  WebKitWebContext* context = webkit_web_context_new();
  tessaran::bench::serve_assets(context, "bare", tessaran::shell::bare_recording_assets());
  WebKitWebView* main_view = nullptr;
  WebKitWebView* overlay_view = nullptr;
  for (const char* label : {"main", "overlay"}) {
    const bool overlay = std::string(label) == "overlay";
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                       if (++replay.loaded != 2) return;
                       g_timeout_add(2000, +[](gpointer) {
                         std::printf("REPORT start\n");
                         std::fflush(stdout);
                         replay.start_us = g_get_monotonic_time();
                         return step(&replay);
                       }, nullptr);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
    auto [window, view] = overlay ? tessaran::bench::bare_window(context, main_view, content, 540, 52, false, true)
                                  : tessaran::bench::bare_window(context, nullptr, content, 1280, 800, true, false);
    GtkWindow* w = GTK_WINDOW(window);
    if (overlay) {
      gtk_window_set_decorated(w, FALSE);
      gtk_window_set_resizable(w, FALSE);
      gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_keep_above(w, TRUE);
      gtk_window_set_skip_taskbar_hint(w, TRUE);
      gtk_window_set_accept_focus(w, FALSE);
      gtk_window_move(w, 480, 24);
      overlay_view = view;
    } else {
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
      main_view = view;
    }
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, overlay ? "bare://app/index.html?overlay" : "bare://app/index.html?main");
  }

  for (const auto& e : trace) {
    if (!e.is_array() || e.size() != 4) continue;
    replay.events.push_back({e[0] == "overlay" ? overlay_view : main_view, e[1].get<gint64>() * 1000, e[2].get<std::string>(),
                             e[3].get<std::string>()});
  }
  std::stable_sort(replay.events.begin(), replay.events.end(), [](const Event& a, const Event& b) { return a.at_us < b.at_us; });
  gtk_main();
}
