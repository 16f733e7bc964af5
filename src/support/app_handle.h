// The shell as commands and subsystems see it. The real implementation is the
// GTK shell (src/shell); tests use tests/fakes/fake_app.h.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran {

struct LogicalSize {
  double width = 0, height = 0;
};
struct PhysicalPosition {
  int x = 0, y = 0;
};

// A menu as data: the shell builds it with the platform's widgets.
struct MenuEntry {
  enum class Kind { Own, Standard, Separator };
  Kind kind = Kind::Own;
  std::string id;           // Own: the id its choice carries; Standard: the action ("undo", "minimize", ...)
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Shift+N", or empty
  bool enabled = true;      // a tray entry that cannot be chosen shows greyed
};
struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// One window. Every method must be called on the main thread (post there with
// AppHandle::run_on_main); failures are reported as false where a caller can care.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;

  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool minimize() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool is_visible() = 0;
  virtual bool is_minimized() = 0;
  virtual bool set_always_on_top(bool on) = 0;
  virtual bool set_ignore_cursor_events(bool ignore) = 0;
  /** Whether the window manager may give the window keyboard focus (clicks, activation).
      Refusing it while the window has the focus gives the focus back to the window that
      was active when the window last began to accept it. */
  virtual bool set_accept_focus(bool accept) = 0;
  // Whether this platform can keep a window out of screen capture; where it
  // cannot, set_content_protected only keeps the setting.
  virtual bool can_prevent_capture() const = 0;
  virtual bool set_content_protected(bool on) = 0;
  virtual bool set_size(LogicalSize size) = 0;
  virtual std::optional<LogicalSize> inner_size() = 0;
  virtual bool set_position(PhysicalPosition pos) = 0;
  virtual std::optional<PhysicalPosition> outer_position() = 0;
  // The top left corner of the content, inside the frame.
  virtual std::optional<PhysicalPosition> inner_position() { return outer_position(); }
  virtual bool start_dragging() = 0;
  virtual bool set_title(const std::string& title) = 0;
  virtual std::optional<std::string> get_title() = 0;
  virtual std::string url() = 0;
  // Floating tool window: always on top, no taskbar or pager entry, utility type,
  // never activated by a click; also shows it.
  virtual bool apply_overlay_style() = 0;
  // Runs a script in the window's page.
  virtual bool eval(const std::string& script) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The window with this label, or nullptr. Safe from any thread; use the
  // window itself only on the main thread.
  virtual std::shared_ptr<WindowHandle> get_window(std::string_view label) = 0;

  // Events to every window, or to one window. Safe from any thread; the payload
  // is JSON text so that large payloads are serialised once.
  virtual void emit_json(std::string_view event, std::string payload_json) = 0;
  virtual void emit_json_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
  void emit(std::string_view event, const nlohmann::json& payload = nullptr) { emit_json(event, payload.dump()); }
  // An event whose payload's "text" grows from one emission to the next (a live
  // transcript): `fields_json` is the payload without it, a JSON object, and the text
  // is the last one of `stream` with its first `kept` bytes kept and `added` after
  // them (`kept` 0: a new text). The shell's bridge sends each page only what it
  // lacks; here the payload goes whole. Ill-formed UTF-8 becomes U+FFFD.
  virtual void emit_text_json(std::string_view event, std::string_view stream, std::string fields_json, size_t kept,
                              std::string_view added) {
    std::string text;
    {
      std::lock_guard lock(texts_mutex_);
      std::string& kept_text = texts_[std::string(event) + '\n' + std::string(stream)];
      kept_text.resize(std::min(kept, kept_text.size()));
      kept_text += added;
      text = kept_text;
    }
    // "text" after "type", as the payload has it when it goes whole.
    const auto fields = nlohmann::ordered_json::parse(fields_json);
    nlohmann::ordered_json payload;
    for (auto& [key, value] : fields.items()) {
      payload[key] = value;
      if (key == "type") payload["text"] = text;
    }
    if (!payload.contains("text")) payload["text"] = std::move(text);
    emit_json(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload = nullptr) {
    emit_json_to(label, event, payload.dump());
  }

  // Queues work on the main thread and returns at once.
  virtual void run_on_main(std::function<void()> work) = 0;
  // Runs work on the main thread and waits for it at most `bound`; false when it
  // did not run in time (it may still run later). Runs inline on the main thread.
  virtual bool run_on_main_wait(std::function<void()> work,
                                std::chrono::milliseconds bound = std::chrono::seconds(5)) = 0;

  // Runs `tick` on the main thread every `period` until it returns false.
  virtual void run_on_main_every(std::chrono::milliseconds period, std::function<bool()> tick) = 0;

  // Sets the tooltip of the tray icon "main" on the main thread and waits for it;
  // nothing when there is no tray icon.
  virtual void set_tray_tooltip(const std::string& text) = 0;

  // Ends the event loop; the exit events run, then the process ends with `code`.
  virtual void exit(int code) = 0;

  // --- menus, tray and hot keys; main thread only ---
  // Builds the application menu bar (all or nothing); the error text otherwise.
  virtual std::optional<std::string> build_app_menu(const std::vector<Submenu>& menu) = 0;
  // Shows the built menu bar on a window, or takes a window's menu away.
  virtual bool set_window_menu(std::string_view label) = 0;
  virtual bool remove_window_menu(std::string_view label) = 0;
  // Builds the tray icon "main" with the default window icon; the error text otherwise.
  virtual std::optional<std::string> create_tray(const std::vector<MenuEntry>& menu, const std::string& tooltip) = 0;
  // True while a tray host shows the icon.
  virtual bool tray_visible() = 0;
  // Registers system-wide hot keys ("Alt+Shift+Space"), all or none; `on_press`
  // gets the index of the key, once per press, on the main thread.
  virtual std::optional<std::string> register_hotkeys(const std::vector<std::string>& keys,
                                                      std::function<void(size_t)> on_press) = 0;
  // Listeners of every menu choice (application menu and tray), called in the
  // order they were added with the chosen item's id.
  virtual void add_menu_listener(std::function<void(const std::string& id)> listener) = 0;

  // What registering the system-wide hot keys came to, for the pages to read:
  // nothing before it was tried, else its error text, empty when every key was
  // registered. Safe from any thread.
  std::optional<std::string> hotkeys_outcome() const {
    std::lock_guard lock(hotkeys_mutex_);
    return hotkeys_outcome_;
  }
  void set_hotkeys_outcome(std::string error) {
    std::lock_guard lock(hotkeys_mutex_);
    hotkeys_outcome_ = std::move(error);
  }

 private:
  mutable std::mutex hotkeys_mutex_;
  std::optional<std::string> hotkeys_outcome_;
  std::mutex texts_mutex_;
  std::map<std::string, std::string> texts_;  // emit_text_json's texts by event and stream
};

}  // namespace tessaran
