// An AppHandle for tests: records events, window operations and tooltips.
// Work posted to the "main thread" runs inline on the posting thread.
#pragma once

#include "support/app_handle.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessaran::testing {

struct EmittedEvent {
  std::string target;  // "" for all windows, else the label
  std::string event;
  nlohmann::json payload;
  std::string text;  // the payload as emitted
};

class FakeWindow : public WindowHandle {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  bool show() override { return op("show", [&] { visible = true; }); }
  bool hide() override { return op("hide", [&] { visible = false; }); }
  bool minimize() override { return op("minimize", [&] { minimized = true; }); }
  bool unminimize() override { return op("unminimize", [&] { minimized = false; }); }
  bool set_focus() override { return op("set_focus", [&] { focused = true; }); }
  bool is_visible() override { return visible; }
  bool is_minimized() override { return minimized; }
  bool set_always_on_top(bool on) override { return op(on ? "always_on_top:true" : "always_on_top:false", [&] { on_top = on; }); }
  bool set_ignore_cursor_events(bool v) override { return op(v ? "ignore_cursor:true" : "ignore_cursor:false", [&] { ignore_cursor = v; }); }
  bool set_accept_focus(bool v) override { return op(v ? "accept_focus:true" : "accept_focus:false", [&] { accept_focus = v; }); }
  bool can_prevent_capture() const override { return prevents_capture; }
  bool set_content_protected(bool v) override { return op(v ? "content_protected:true" : "content_protected:false", [&] { content_protected = v; }); }
  bool set_size(LogicalSize s) override { return op("set_size", [&] { size = s; }); }
  std::optional<LogicalSize> inner_size() override { return size; }
  bool set_position(PhysicalPosition p) override { return op("set_position", [&] { position = p; }); }
  std::optional<PhysicalPosition> outer_position() override { return position; }
  bool start_dragging() override { return op("start_dragging", [] {}); }
  bool set_title(const std::string& t) override { return op("set_title", [&] { title = t; }); }
  std::optional<std::string> get_title() override {
    std::lock_guard lock(mutex);
    if (fail_queries) return std::nullopt;
    return title;
  }
  bool apply_overlay_style() override {
    return op("apply_overlay_style", [&] { on_top = true, overlay_styled = true, visible = true, accept_focus = false; });
  }
  std::string url() override { return page_url; }
  bool eval(const std::string& script) override { return op("eval", [&] { scripts.push_back(script); }); }

  template <class F>
  bool op(const std::string& name, F&& f) {
    std::lock_guard lock(mutex);
    ops.push_back(name);
    if (fail_ops) return false;
    f();
    return true;
  }

  std::mutex mutex;
  std::vector<std::string> ops;
  std::vector<std::string> scripts;
  bool fail_ops = false;
  bool fail_queries = false;  // get_title answers nothing
  bool prevents_capture = false;
  bool visible = true, minimized = false, focused = false, on_top = false, ignore_cursor = false,
       content_protected = false, overlay_styled = false, accept_focus = true;
  LogicalSize size{800, 600};
  PhysicalPosition position{0, 0};
  std::string title, page_url;

 private:
  std::string label_;
};

class FakeApp : public AppHandle {
 public:
  // Creates the windows "main" and "overlay" unless told otherwise.
  explicit FakeApp(std::vector<std::string> labels = {"main", "overlay"});

  std::shared_ptr<WindowHandle> get_window(std::string_view label) override;
  std::shared_ptr<FakeWindow> window(std::string_view label);
  void remove_window(std::string_view label);

  void emit_json(std::string_view event, std::string payload_json) override;
  void emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> work) override;
  bool run_on_main_wait(std::function<void()> work, std::chrono::milliseconds bound) override;
  void run_on_main_every(std::chrono::milliseconds period, std::function<bool()> tick) override;
  void set_tray_tooltip(const std::string& text) override;
  void exit(int code) override;
  std::optional<std::string> build_app_menu(const std::vector<Submenu>& menu) override;
  bool set_window_menu(std::string_view label) override;
  bool remove_window_menu(std::string_view label) override;
  std::optional<std::string> create_tray(const std::vector<MenuEntry>& menu, const std::string& tooltip) override;
  bool tray_visible() override;
  std::optional<std::string> register_hotkeys(const std::vector<std::string>& keys,
                                              std::function<void(size_t)> on_press) override;
  void add_menu_listener(std::function<void(const std::string& id)> listener) override;

  // A menu choice as the shell reports it to every listener; a hot-key press.
  void choose_menu(const std::string& id);
  void press_hotkey(size_t index);
  // What set-up built, and failures on demand.
  std::vector<Submenu> app_menu;
  std::vector<MenuEntry> tray_menu;
  std::vector<std::string> hotkeys;
  std::vector<std::string> menu_windows;  // labels with the menu bar
  std::vector<std::string> menu_removed;  // labels whose menu was taken away
  std::optional<std::string> fail_menu, fail_tray, fail_hotkeys;
  bool tray_shown = true;  // a tray host shows the icon
  size_t menu_listeners() const;

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  std::vector<std::string> tooltips() const;
  std::optional<int> exit_code() const;
  void clear();

  // Periodic main-thread work: the periods asked for, and one tick of every timer
  // still running (a timer whose tick returns false stops). Returns how many run on.
  std::vector<std::chrono::milliseconds> timer_periods() const;
  size_t tick_timers();
  // Without a tray icon set_tray_tooltip sets nothing.
  void set_has_tray(bool has);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> tooltips_;
  std::optional<int> exit_code_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<bool()>>> timers_;
  bool has_tray_ = true;
  std::vector<std::function<void(const std::string&)>> menu_listeners_;
  std::function<void(size_t)> on_hotkey_;
};

}  // namespace tessaran::testing
