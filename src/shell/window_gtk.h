// A window of the shell over GTK: the toplevel, its web view and the menu bar's
// place above it, with the hints, shapes and focus rules the seam promises.
#pragma once

#include "shell/config.h"
#include "support/app_handle.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaran::shell {

class GtkWindowHandle;

// What a window hands on to the shell (main thread).
class WindowEvents {
 public:
  // A text the page posted to the bridge's channel.
  virtual void message(GtkWindowHandle& window, std::string text) = 0;
  // A new page committed in the view.
  virtual void page_committed(GtkWindowHandle& window) = 0;
  // True keeps the window open.
  virtual bool close_requested(GtkWindowHandle& window) = 0;
  virtual void focus_changed(GtkWindowHandle& window, bool focused) = 0;

 protected:
  ~WindowEvents() = default;
};

class GtkWindowHandle : public WindowHandle {
 public:
  // The window and its view, neither shown nor loading. The view runs
  // `bridge_script` in every page and shares `related`'s web process, or, for the
  // first window, uses `context`.
  static std::shared_ptr<GtkWindowHandle> create(const WindowConfig& config, WebKitWebContext* context,
                                                 WebKitWebView* related, const std::string& bridge_script,
                                                 WindowEvents& events);

  std::string label() const override { return config_.label; }
  bool show() override;
  bool hide() override;
  bool minimize() override;
  bool unminimize() override;
  bool set_focus() override;
  bool is_visible() override;
  bool is_minimized() override { return minimized_; }
  bool set_always_on_top(bool on) override;
  bool set_ignore_cursor_events(bool ignore) override;
  bool set_accept_focus(bool accept) override;
  // X11 has no way to keep a window out of screen capture.
  static constexpr bool kPreventsCapture = false;
  bool can_prevent_capture() const override { return kPreventsCapture; }
  bool set_content_protected(bool on) override;
  bool set_size(LogicalSize size) override;
  std::optional<LogicalSize> inner_size() override;
  bool set_position(PhysicalPosition pos) override;
  std::optional<PhysicalPosition> outer_position() override;
  std::optional<PhysicalPosition> inner_position() override;
  bool start_dragging() override;
  bool set_title(const std::string& title) override;
  std::optional<std::string> get_title() override;
  std::string url() override;
  bool eval(const std::string& script) override;
  bool apply_overlay_style() override;

  const WindowConfig& config() const { return config_; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }
  GtkBox* box() const { return GTK_BOX(box_); }  // the menu bar's place above the view

  // The window whose view `view` is; null for a view of no window.
  static GtkWindowHandle* of(WebKitWebView* view);
  // A bridge message of the page: posted, or the body of a request of the view.
  void take_message(std::string text);

  // Runs a script in the current page.
  void evaluate(const std::string& script);
  // Hands a batch of bridge items to the page's kDeliverFunction.
  void deliver(const std::string& batch);
  // Spends the key or button press on the view, if one is still open, on one outside link.
  bool take_user_input();

 private:
  GtkWindowHandle(WindowConfig config, WindowEvents& events) : config_(std::move(config)), events_(events) {}
  void connect_signals();
  void load_changed(WebKitLoadEvent event);
  void user_input();
  struct Ran;
  // The tracking of a press for a script about to run: null when there is none.
  Ran* ran_after_input();
  template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
  static void script_ran(GObject* view, GAsyncResult* result, gpointer ran);
  void raise_above_all();
  // X window ids: a window list property of the root window (at most `most`), the active window.
  std::vector<unsigned long> x11_root_windows(const char* property, long most);
  unsigned long x11_active_window();
  void activate_x11_window(unsigned long target);

  // Every script the page is given runs as a user gesture for the web engine,
  // and so does what it schedules: its own flag cannot tell a press from a
  // bridge reply. Outside links therefore need a key or button press on this
  // view shortly before, and one that no script given after it has ended.
  static constexpr auto kUserInputWindow = std::chrono::seconds(1);

  WindowConfig config_;
  WindowEvents& events_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;
  bool minimized_ = false;
  bool content_protected_ = false;
  unsigned long focus_before_ = 0;  // active before the window accepted focus (set_accept_focus)
  // Before the first page has committed, a script would run in the empty
  // document and be lost; it waits for the first page instead.
  bool committed_ = false;
  std::vector<std::string> early_scripts_;
  // The last key or button press on the view (see take_user_input).
  std::weak_ptr<GtkWindowHandle> self_;
  uint64_t input_serial_ = 0;
  std::optional<std::chrono::steady_clock::time_point> input_at_;
  // From a button press until the pointer moves or leaves no tooltip shows: the engine names the
  // tooltip of what lay under the pointer (late, or before the press changed the page)
  // and tells it again only on a move, so it would stay over what the press opened.
  // Where the press was, in root coordinates.
  std::optional<std::pair<double, double>> tooltip_held_at_;
};

}  // namespace tessaran::shell
