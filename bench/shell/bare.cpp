// The reference: a bare GTK + WebKitGTK program with two windows, a custom
// scheme serving the page from memory and a minimal message bridge. It keeps the
// web view's defaults (a web process per view, GL drawing); with --cpu-drawn
// both pages are drawn without GL; with --like-shell it makes the shell's
// choices: one web process for both views, the main page drawn on the CPU, the
// second window transparent (an RGBA visual, a clear background) and drawn on
// the accelerated path.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "../common/bare_view.h"
#include "shell/assets.h"

namespace tessaran::shell {
const AssetTable& bench_page_assets();
}

namespace {

const char* kBridge = R"JS(
(function () {
  var n = 0, pending = new Map();
  window.__BARE_IN__ = function (id, value) { var r = pending.get(id); pending.delete(id); r(value); };
  window.__BARE__ = { label: __LABEL__, invoke: function (cmd, args) {
    return new Promise(function (resolve) {
      var id = ++n; pending.set(id, resolve);
      window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ id: id, cmd: cmd, args: args }));
    });
  } };
})();
)JS";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view_ptr) {
  auto* view = static_cast<WebKitWebView*>(view_ptr);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  auto msg = nlohmann::json::parse(text);
  g_free(text);
  std::string cmd = msg["cmd"], value;
  if (cmd == "echo") {
    value = msg["args"].dump();
  } else if (cmd == "big") {
    value = "\"" + std::string(10'000'000, 'x') + "\"";
  } else {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "label"));
    std::printf("REPORT %s %s %s\n", label, msg["args"]["name"].get<std::string>().c_str(),
                msg["args"]["value"].dump().c_str());
    std::fflush(stdout);
    value = "null";
  }
  std::string script = "window.__BARE_IN__(" + msg["id"].dump() + "," + value + ")";
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(nullptr, nullptr);
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool cpu_drawn = mode == "--cpu-drawn", like_shell = mode == "--like-shell";
  WebKitWebView* first = nullptr;
  WebKitWebContext* context = webkit_web_context_new();
  tessaran::bench::serve_assets(context, "bare", tessaran::shell::bench_page_assets());
  for (const char* label : {"main", "overlay"}) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = kBridge;
    script.replace(script.find("__LABEL__"), 9, std::string("\"") + label + "\"");
    webkit_user_content_manager_add_script(content, webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    const bool transparent = like_shell && std::string(label) == "overlay";
    auto [window, view] = tessaran::bench::bare_window(context, like_shell ? first : nullptr, content, 800, 600,
                                                       cpu_drawn || (like_shell && !transparent), transparent);
    if (!first) first = view;
    g_object_set_data(G_OBJECT(view), "label", const_cast<char*>(label));
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), view);
    webkit_user_content_manager_register_script_message_handler(content, "bare");
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "bare://app/index.html");
  }
  gtk_main();
}
