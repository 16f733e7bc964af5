/*
 * Hosts web pages in GTK windows and carries calls between them and the program. run() builds the
 * windows, runs the set-up hook and enters the main loop; pages load their assets through a custom
 * URI scheme and post messages, which are checked for origin and nonce and then routed to a
 * command, an event or a window operation. Replies and events are queued from whatever thread they
 * come and become scripts on the main thread, where a reply is dropped if its page has been
 * replaced. Quitting ends the loop, destroys the views and, if a restart was asked for, executes
 * the program again.
 */
#include "shell/app.h"

#include "shell/bridge_script.h"
#include "shell/menu.h"
#include "shell/menu_gtk.h"
#include "shell/tray_gtk.h"
#include "shell/hotkeys_x11.h"
#include "shell/opener.h"
#include "shell/permissions.h"
#include "support/log.h"
#include "support/panic.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <openssl/rand.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <variant>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaran::shell {
namespace {

constexpr const char* kTarget = "tessaran_desktop_lib::shell";
constexpr const char* kPrivacyTarget = "tessaran_desktop_lib::privacy";
// Sent with the assets that serve() delivers. Inline scripts are refused while inline styles are
// accepted, and plain http sources are limited to the two loopback names, for media and
// connections.
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
    "font-src 'self' data:; media-src 'self' blob: data: https: http://127.0.0.1:* http://localhost:*; "
    "connect-src 'self' https: http://127.0.0.1:* "
    "http://localhost:*; object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";

// Written by exit() on the main thread and read through exit_code(). SIGTERM, SIGINT and a restart
// asked for by a page leave it as it is.
std::atomic<int> g_exit_code{0};
// Shared by the windows, so the warning comes once per process and not once per window.
std::atomic<bool> g_content_protection_warned{false};

// A function-local static exists from the first call on, even one made while another source file's
// globals are being initialised. No lock guards the map, so registering must not overlap the
// lookup in shell_operation on the main thread.
std::map<std::string, ShellOperation, std::less<>>& extra_operations() {
  static std::map<std::string, ShellOperation, std::less<>> ops;
  return ops;
}

// Turns 16 random bytes into 32 hex digits, high half first: the byte 0xA7 gives "a7". Without
// random bytes the program stops, since a predictable nonce would defeat the comparison in
// on_message.
std::string random_nonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) TESSARAN_PANIC("no random bytes for the bridge nonce");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The character after the prefix must end the host part. For an origin X, the addresses "X", "X/a"
// and "X?q" match, while "X.example" and "X:8080" begin the same way and do not. A null address
// matches nothing.
bool on_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri), origin(kOrigin);
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                                  u[origin.size()] == '?' || u[origin.size()] == '#');
}

// A JSON string is also a JavaScript literal, so the result can be pasted into a script. Invalid
// UTF-8 is replaced by U+FFFD instead of throwing, so a damaged error text still reaches the page.
std::string js_string(std::string_view s) { return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

class Shell;

// One top-level window with its web view and the state of the page in it. The methods call GTK
// directly and do not change threads, so they belong on the main thread. A true result says that
// the request was made, not that the window manager has carried it out. A handle can outlive its
// widgets, which shutdown() destroys; it must not be used for window calls after that.
class GtkWindowHandle : public WindowHandle {
 public:
  GtkWindowHandle(Shell* shell, WindowConfig config) : shell_(shell), config_(std::move(config)) {}

  std::string label() const override { return config_.label; }
  bool show() override {
    gtk_widget_show(window_);
    return true;
  }
  bool hide() override {
    gtk_widget_hide(window_);
    return true;
  }
  bool minimize() override {
    gtk_window_iconify(GTK_WINDOW(window_));
    return true;
  }
  bool unminimize() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return true;
  }
  bool set_focus() override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A fresh server time keeps the window manager from taking the request for one older than the
    // user's last input and refusing the focus. A window not realised yet has no GdkWindow to ask
    // through.
    guint32 time = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    return true;
  }
  bool is_visible() override { return gtk_widget_get_visible(window_); }
  // Follows the window-state-event signal, so it changes once the window manager has acted and not
  // when minimize() returns.
  bool is_minimized() override { return minimized_; }
  bool set_always_on_top(bool on) override {
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    return true;
  }
  bool set_ignore_cursor_events(bool ignore) override {
    // The input shape belongs to the GdkWindow, which exists only after the window is realised;
    // this lets the call work before the window is first shown.
    gtk_widget_realize(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return false;
    // Taking input again sets a region larger than any size the window can take, not
    // none: a window manager that copies the shape onto its frame (xfwm4) copies none
    // as the window's size of that moment, and a window that grows afterwards (the
    // overlay unfolding from its strip) would let the clicks below that size through.
    const cairo_rectangle_int_t everything{0, 0, G_MAXSHORT, G_MAXSHORT};
    // An empty region takes input at no point, so clicks go to whatever lies beneath.
    cairo_region_t* region = ignore ? cairo_region_create() : cairo_region_create_rectangle(&everything);
    gdk_window_input_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
    return true;
  }
  bool set_accept_focus(bool accept) override {
    GtkWindow* w = GTK_WINDOW(window_);
    // The hint is read again by the window manager when the window's WM_HINTS change;
    // keyboard input follows once the window is activated.
    if (accept) {
      // Asked again while the focus comes (the window manager may already name this
      // window active before the toolkit knows): the window it came from stays.
      GdkWindow* own = gtk_widget_get_window(window_);
      const ::Window active = x11_active_window();
      if (!gtk_window_is_active(w) && !(own && active == gdk_x11_window_get_xid(own))) focus_before_ = active;
      gtk_window_set_accept_focus(w, TRUE);
      return true;
    }
    gtk_window_set_accept_focus(w, FALSE);
    // A window that refuses focus hands the keyboard back to the one it took it from.
    const ::Window before = std::exchange(focus_before_, 0);
    // Only while this window is still the active one: if the user has moved on to a third window,
    // handing the focus back would take the keyboard from there. The saved id is cleared in both
    // cases, so it serves one return.
    if (before && gtk_window_is_active(w)) activate_x11_window(before);
    return true;
  }
  bool set_content_protected(bool on) override {
    // X11 has no way to keep a window out of screen capture: the setting is kept
    // and reported, and said once to be unsupported.
    content_protected_ = on;
    if (on && !g_content_protection_warned.exchange(true))
      TLOG_WARN(kPrivacyTarget, "Capture protection is not supported on this platform (X11); windows stay capturable");
    return true;
  }
  bool set_size(LogicalSize size) override {
    // Rounds to the nearest whole size, halves away from zero: 320.5 becomes 321. A size of 0.3
    // rounds to 0 and is raised to 1, as GTK needs a size above zero.
    int w = std::max(1, static_cast<int>(std::lround(size.width)));
    int h = std::max(1, static_cast<int>(std::lround(size.height)));
    // A window that is not resizable takes its size from the size request and does not follow a
    // plain resize, so the request has to change too.
    if (!config_.resizable) gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    return true;
  }
  std::optional<LogicalSize> inner_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return LogicalSize{double(w), double(h)};
  }
  bool set_position(PhysicalPosition pos) override {
    // Callers speak in device pixels and GTK in scaled ones. The division drops the remainder: at
    // scale 2, x = 301 moves the window to 150, which outer_position() reports as 300.
    int scale = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), pos.x / scale, pos.y / scale);
    return true;
  }
  std::optional<PhysicalPosition> outer_position() override {
    int scale = gtk_widget_get_scale_factor(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // The frame extents include the window manager's decorations but mean something only once the
    // window is mapped; before that GTK's own idea of the position is used.
    if (gdk && gtk_widget_get_mapped(window_)) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gdk, &r);
      return PhysicalPosition{r.x * scale, r.y * scale};
    }
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return PhysicalPosition{x * scale, y * scale};
  }
  bool start_dragging() override {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!pointer || !gdk) return false;
    // The press reaches here through the page, after the fact: a click already released
    // would start a move that nothing ends (the window follows the pointer until the
    // next click).
    GdkModifierType buttons{};
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &buttons);
    if (!(buttons & GDK_BUTTON1_MASK)) return false;
    int x = 0, y = 0;
    // Root coordinates, as the move request expects them. The query above is relative to the
    // window and serves only for the button state.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return true;
  }
  bool set_title(const std::string& title) override {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return true;
  }
  std::optional<std::string> get_title() override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return std::string(t ? t : "");
  }
  std::string url() override {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
  }
  bool eval(const std::string& script) override {
    // Before the first page has committed, a script would run in the empty
    // document and be lost; it waits for the first page instead.
    if (generation_ == 0) {
      // Kept in order. load_changed raises generation_ at the first commit and then runs these, so
      // later scripts go straight to the page. True therefore means accepted here, not yet run.
      early_scripts_.push_back(script);
      return true;
    }
    evaluate(script);
    return true;
  }
  // Gives the window the hints of a floating tool window that takes no keyboard focus. It ends up
  // shown even if it was hidden before the call; set_accept_focus(true) lets it take the keyboard
  // later.
  bool apply_overlay_style() override {
    GtkWindow* w = GTK_WINDOW(window_);
    bool mapped = gtk_widget_get_mapped(window_);
    // The window type is read by the window manager when the window is mapped.
    if (mapped) gtk_widget_hide(window_);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_widget_show(window_);
    return true;
  }

  // Every script the page is given runs as a user gesture for the web engine,
  // and so does what it schedules: its own flag cannot tell a press from a
  // bridge reply. Outside links therefore need a key or button press on this
  // view shortly before, and one that no script given after it has ended.
  static constexpr auto kUserInputWindow = std::chrono::seconds(1);

  // The serial tells presses apart: evaluate() notes it, so a script that ends after a newer press
  // does not cancel that one.
  void user_input() {
    ++input_serial_;
    input_at_ = std::chrono::steady_clock::now();
  }
  // Spends the press, if one is still open, on one outside link.
  bool take_user_input() {
    // A press 0.9 s old counts and one 1.1 s old does not. It is cleared in both cases, so the
    // next link needs new input.
    bool open = input_at_ && std::chrono::steady_clock::now() - *input_at_ <= kUserInputWindow;
    input_at_.reset();
    return open;
  }

  void evaluate(const std::string& script) {
    // Once a script given after the last press has run, whatever navigates
    // next may be that script or its continuations: the press no longer counts.
    struct Ran {
      std::weak_ptr<GtkWindowHandle> window;
      uint64_t serial;
    };
    // Without an open press there is nothing to cancel, so no record is made and no callback
    // passed. The window is held weakly because the result may come after the handle has gone.
    auto* ran = input_at_ ? new Ran{self_, input_serial_} : nullptr;
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        ran ? +[](GObject* view, GAsyncResult* result, gpointer p) {
          // Takes ownership of the record back from the raw pointer, which frees it when the
          // callback ends.
          std::unique_ptr<Ran> ran(static_cast<Ran*>(p));
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(value);
          auto w = ran->window.lock();
          // If the script was given under press 5 and press 6 came before it finished, the serials
          // differ and press 6 stays open.
          if (w && w->input_serial_ == ran->serial) w->input_at_.reset();
        }
            : GAsyncReadyCallback(nullptr),
        ran);
  }

  // The window the window manager calls active (_NET_ACTIVE_WINDOW), 0 if none.
  ::Window x11_active_window() {
    GdkDisplay* display = gtk_widget_get_display(window_);
    // On another GDK backend there is no X property to read; 0 stands for no window.
    if (!GDK_IS_X11_DISPLAY(display)) return 0;
    Display* x = gdk_x11_display_get_xdisplay(display);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    ::Window out = 0;
    // GDK's default handler ends the process on an X error. The trap turns one raised by the read
    // below into a failed read.
    gdk_x11_display_error_trap_push(display);
    // Xlib hands items of format 32 over as C longs, 8 bytes each on 64-bit Linux, and ::Window is
    // an unsigned long as well. The tests on count and format make sure that one such item is
    // there before the buffer is read as a window id.
    if (XGetWindowProperty(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0,
                           1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
      out = *reinterpret_cast<::Window*>(data);
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    return out;
  }
  // Asks the window manager to activate another window, as for the user's last input
  // (the window may have gone meanwhile: the manager then ignores the request).
  void activate_x11_window(::Window target) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (!GDK_IS_X11_DISPLAY(display)) return;
    Display* x = gdk_x11_display_get_xdisplay(display);
    GdkWindow* own = gtk_widget_get_window(window_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // from an application
    e.xclient.data.l[1] = gdk_x11_display_get_user_time(display);
    e.xclient.data.l[2] = own ? long(gdk_x11_window_get_xid(own)) : 0;  // the active window, this one
    gdk_x11_display_error_trap_push(display);
    // A request to the window manager goes to the root window under these two masks, not to the
    // target window. The flush sends it off without waiting for a reply, so the focus changes some
    // time after this method returns.
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  // Not owned. The Shell holds its windows, and run() keeps the Shell to the end of the process.
  Shell* shell_;
  WindowConfig config_;
  // No reference is taken: a top-level widget belongs to GTK until gtk_widget_destroy, which takes
  // the box and the view along with it.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;  // menu bar (if any) above the view
  // Made once per window and built into its bridge script, so it stays the same across page loads.
  std::string nonce_;
  bool minimized_ = false;
  bool content_protected_ = false;
  ::Window focus_before_ = 0;  // active before the window accepted focus (set_accept_focus)
  // Main-thread state of the current page: its generation (one per committed
  // load) and how many listeners it has for each event.
  uint64_t generation_ = 0;
  std::map<std::string, int, std::less<>> listening_;
  std::vector<std::string> early_scripts_;
  // The last key or button press on the view (see take_user_input).
  std::weak_ptr<GtkWindowHandle> self_;
  uint64_t input_serial_ = 0;
  std::optional<std::chrono::steady_clock::time_point> input_at_;
};

// Owns the windows, the queue of main-thread work and the bridge to the pages. windows_mutex_
// guards the window list, queue_mutex_ the queue with its batch and flag. The remaining members
// have no lock, so code that changes them must run on the main thread. Callers get the handle as a
// shared pointer, and replies may come back through it from other threads.
class Shell : public AppHandle, public std::enable_shared_from_this<Shell> {
 public:
  explicit Shell(ShellOptions options) : options_(std::move(options)) {}

  // --- AppHandle ---
  std::shared_ptr<WindowHandle> get_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->config_.label == label) return w;
    return nullptr;
  }

  void emit_json(std::string_view event, std::string payload_json) override { emit_to_windows({}, event, std::move(payload_json)); }
  void emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override {
    emit_to_windows(std::string(label), event, std::move(payload_json));
  }

  void run_on_main(std::function<void()> work) override {
    std::lock_guard lock(queue_mutex_);
    // Closes the batch of replies so that the order holds. With reply 1, an event and reply 2
    // queued in turn, reply 2 would otherwise join the script of reply 1 and overtake the event.
    open_replies_.reset();
    enqueue(std::move(work));
  }

  // Under queue_mutex_.
  void enqueue(std::function<void()> work) {
    queue_.push_back(std::move(work));
    // One idle source serves however many entries pile up: the first sets the flag, and drain()
    // clears it as it takes the queue.
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    GSource* source = g_idle_source_new();
    // Idle sources run by default below GTK's redraws, so a busy page could hold the queue back.
    // This priority puts it level with ordinary events.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // Attaching is allowed from other threads and wakes the main loop. The context then holds its
    // own reference, so the one from the constructor can go.
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  bool run_on_main_wait(std::function<void()> work, std::chrono::milliseconds bound) override {
    // Waiting here would block the very loop that has to run the work. It runs at once instead,
    // ahead of what is already queued.
    if (on_main_thread()) {
      work();
      return true;
    }
    struct Done {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
    // Shared because the caller may give up at the bound while the work is still queued. False
    // means not finished in time, not cancelled: the work can still run later, so it must not
    // refer to the caller's locals.
    auto done = std::make_shared<Done>();
    run_on_main([work = std::move(work), done] {
      work();
      std::lock_guard lock(done->m);
      done->done = true;
      done->cv.notify_all();
    });
    std::unique_lock lock(done->m);
    return done->cv.wait_for(lock, bound, [&] { return done->done; });
  }

  void run_on_main_every(std::chrono::milliseconds period, std::function<bool()> tick) override {
    // Lives on the heap for as long as the timer does; the destroy function passed below deletes
    // it once the source is removed.
    auto* body = new std::function<bool()>(std::move(tick));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(period.count()),
        [](gpointer p) -> gboolean {
          // Stays false unless the tick returns a value, so a tick that fails ends the timer
          // instead of repeating the failure.
          bool again = false;
          run_guarded([&] { again = (*static_cast<std::function<bool()>*>(p))(); });
          return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        body, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
  }

  void set_tray_tooltip(const std::string& text) override {
    // The text is captured by copy, since this call can return after five seconds with the work
    // still waiting.
    run_on_main_wait(
        [this, text] {
          if (tray_) tray_set_tooltip(tray_, text);
        },
        std::chrono::seconds(5));
  }

  std::optional<std::string> build_app_menu(const std::vector<Submenu>& menu) override {
    // Items the shell handles itself go to standard_action by name; the others go by id to the
    // registered menu listeners.
    auto built = build_menu_bar(menu, [this](const std::string& action) { standard_action(action); },
                                [this](const std::string& id) { dispatch_menu(id); });
    if (auto* error = std::get_if<std::string>(&built)) return *error;
    menu_bar_ = std::get<MenuBarWidgets>(built);
    return std::nullopt;
  }
  bool set_window_menu(std::string_view label) override {
    auto w = window(label);
    if (!w || !menu_bar_.bar) return false;
    // A widget has one parent at a time, so the bar leaves its present box before it is packed
    // into the new one.
    if (GtkWidget* parent = gtk_widget_get_parent(menu_bar_.bar)) gtk_container_remove(GTK_CONTAINER(parent), menu_bar_.bar);
    gtk_box_pack_start(GTK_BOX(w->box_), menu_bar_.bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(w->box_), menu_bar_.bar, 0);
    gtk_window_add_accel_group(GTK_WINDOW(w->window_), menu_bar_.accel);
    gtk_widget_show_all(menu_bar_.bar);
    menu_window_ = w.get();
    return true;
  }
  bool remove_window_menu(std::string_view label) override {
    auto w = window(label);
    if (!w) return false;
    // A window that does not carry the bar has nothing to remove, and the call still counts as
    // done. False is kept for an unknown label.
    if (menu_window_ == w.get() && menu_bar_.bar) {
      gtk_container_remove(GTK_CONTAINER(w->box_), menu_bar_.bar);
      gtk_window_remove_accel_group(GTK_WINDOW(w->window_), menu_bar_.accel);
      menu_window_ = nullptr;
    }
    return true;
  }
  std::optional<std::string> create_tray(const std::vector<MenuEntry>& menu, const std::string& tooltip) override {
    auto tray = tray_create(menu, tooltip, icon_, [this](const std::string& id) { dispatch_menu(id); });
    if (auto* error = std::get_if<std::string>(&tray)) return *error;
    tray_ = std::get<TrayIcon*>(tray);
    return std::nullopt;
  }
  bool tray_visible() override { return tray_ && tray_is_shown(tray_); }
  std::optional<std::string> register_hotkeys(const std::vector<std::string>& keys,
                                              std::function<void(size_t)> on_press) override {
    return hotkeys_grab(keys, std::move(on_press));
  }
  void add_menu_listener(std::function<void(const std::string&)> listener) override {
    menu_listeners_.push_back(std::move(listener));
  }

  void exit(int code) override {
    // Queued, so the call returns before the program stops, and work queued earlier runs first.
    run_on_main([this, code] {
      g_exit_code = code;
      quit(RunEvent::ExitRequested);
    });
  }

  // --- building ---
  std::optional<std::string> build() {
    // Every later test for the main thread compares with this, so build() and run_loop() have to
    // be called on one and the same thread.
    main_thread_ = std::this_thread::get_id();
    // Where the program was started from: an installed update replaces the files
    // at this path, and a restart runs what is there then.
    std::error_code exe_error;
    // Resolved now, since the link would no longer give this path once the file has been replaced.
    // On an error the path is empty, which relaunch() takes as a sign to skip it.
    start_exe_ = std::filesystem::read_symlink("/proc/self/exe", exe_error);
    // Replies of megabytes go back to the system once delivered instead of staying
    // in a thread's heap (a fixed threshold keeps glibc from raising it after
    // each large block).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display (GTK initialisation failed)");
    if (!options_.assets || !options_.assets->find("/index.html")) return std::string("the asset table has no /index.html");

    std::error_code ec;
    // Creating the subfolder makes the data folder as well, so the mode change below has something
    // to act on.
    std::filesystem::create_directories(options_.data_dir / "cache", ec);
    ::chmod(options_.data_dir.c_str(), 0700);  // the page's storage holds user data
    std::string data = (options_.data_dir / "data").string(), cache = (options_.data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The assets come from the program's own table, so larger web caches would mostly hold second
    // copies.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Has to come before the first view loads an address of this scheme.
    webkit_web_context_register_uri_scheme(
        context_, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Page features reserved for secure contexts, microphone capture among them, depend on this.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    icon_ = default_window_icon();
    gtk_window_set_default_icon(icon_);
    // Each page starts loading as soon as its view exists: its web process starts
    // up while the next window and the set-up hook are built.
    for (const WindowConfig& config : options_.config.windows) {
      create_window(config);
      // create_window appends to the list, so the last entry is the window just made.
      webkit_web_view_load_uri(windows_.back()->view_, window_address(config).c_str());
    }

    // GLib delivers these from the main loop and not inside a signal handler, so quit() may call
    // hooks and GTK. The source stays in place: a second signal finds quitting_ set and does
    // nothing, instead of killing the process during its clean-up.
    g_unix_signal_add(SIGTERM, [](gpointer self) -> gboolean {
      static_cast<Shell*>(self)->quit(RunEvent::ExitRequested);
      return G_SOURCE_CONTINUE;
    }, this);
    g_unix_signal_add(SIGINT, [](gpointer self) -> gboolean {
      static_cast<Shell*>(self)->quit(RunEvent::ExitRequested);
      return G_SOURCE_CONTINUE;
    }, this);
    return std::nullopt;
  }

  // The hook runs before any window is shown and before the loop starts. A set-up error tears down
  // what build() made and is returned without an Exit event. On a normal end Exit is reported
  // first, the views go next, and a restart comes last.
  std::optional<std::string> run_loop() {
    std::optional<std::string> setup_error;
    if (options_.setup) {
      bool ran = run_guarded([&] { setup_error = options_.setup(*this); });
      // A hook that broke off has left setup_error empty, which would read as success.
      if (!ran) setup_error = "the set-up hook failed";
    }
    if (setup_error) {
      shutdown();
      return setup_error;
    }
    // Until here the windows were only realised. Those configured as not visible stay hidden until
    // something shows them.
    for (auto& w : windows_)
      if (w->config_.visible) gtk_widget_show(w->window_);
    TLOG_INFO(kTarget, "[shell] Windows created; entering the main loop");
    gtk_main();
    // Comes before shutdown(), so the hook still finds the windows.
    if (options_.on_run_event) run_guarded([&] { options_.on_run_event(RunEvent::Exit); });
    shutdown();
    // Waits for shutdown() so that the pages' storage is written before the process image is
    // replaced. It comes back only if no attempt to execute succeeded; the run then ends as after
    // a plain quit.
    if (relaunch_) relaunch();
    return std::nullopt;
  }

 private:
  struct Pending;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_mutex_);
      // The queue is taken under the lock and run without it, because the work may itself call
      // run_on_main, which locks the same mutex. What is queued meanwhile lands in the emptied
      // queue and schedules a new source.
      batch.swap(queue_);
      // The open batch is now in the local list and about to be evaluated. A reply from another
      // thread that still joined it could change the script while it is being read, or come too
      // late to be sent.
      open_replies_.reset();
      drain_scheduled_ = false;
    }
    for (auto& work : batch) run_guarded(work);
  }

  void quit(RunEvent event) {
    // The first request wins, so on_run_event hears of the quit once, whatever signals or calls
    // follow.
    if (quitting_) return;
    quitting_ = true;
    if (options_.on_run_event) run_guarded([&] { options_.on_run_event(event); });
    gtk_main_quit();
  }

  // Destroys the views so that the web processes write their storage out before
  // the process ends.
  void shutdown() {
    // The windows leave the list first: a timer that still fires while the loop
    // below runs finds no window instead of a destroyed one.
    std::vector<std::shared_ptr<GtkWindowHandle>> windows;
    {
      std::lock_guard lock(windows_mutex_);
      windows.swap(windows_);
    }
    // The signal handlers connected in create_window hold plain pointers to these handles. The
    // local list keeps the handles alive through the destruction and the loop below.
    for (auto& w : windows) gtk_widget_destroy(w->window_);
    g_object_unref(context_);
    // Lets pending clean-up run without blocking. The limit of 50 rounds keeps a source that is
    // always ready from holding up the end of the process.
    for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  }

  // Builds the window, then the view with its settings and bridge script, then connects the
  // signals, and only at the end puts the handle into the list. A get_window from another thread
  // thus never meets a window whose widget pointers are still null.
  void create_window(const WindowConfig& config) {
    auto w = std::make_shared<GtkWindowHandle>(this, config);
    // Weak, since a strong pointer to itself would keep the handle from ever being freed.
    w->self_ = w;
    w->nonce_ = random_nonce();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(window);
    w->window_ = window;
    gtk_window_set_title(gw, config.title.c_str());
    gtk_window_set_default_size(gw, config.width, config.height);
    gtk_window_set_resizable(gw, config.resizable);
    if (!config.resizable) gtk_widget_set_size_request(window, config.width, config.height);
    if (config.min_size) {
      GdkGeometry hints{};
      hints.min_width = config.min_size->first;
      hints.min_height = config.min_size->second;
      gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (config.centered)
      gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    else
      gtk_window_move(gw, config.x, config.y);
    gtk_window_set_decorated(gw, config.decorations);
    gtk_window_set_keep_above(gw, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, config.skip_taskbar);
    if (config.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      // The visual has to be set before the window is realised, which happens at the end of this
      // function. A screen without an alpha visual leaves the default one in place.
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
      // Keeps GTK from painting the theme's background, which would cover what lies behind the
      // window.
      gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge_script(config.label, w->nonce_);
    // Injected at document start, so the bridge is there before the page's own scripts run, and
    // into the top frame alone, so an embedded frame gets neither the bridge nor the nonce.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // Connected before the channel is registered below, so no message can arrive while nobody
    // listens.
    g_signal_connect(content, (std::string("script-message-received::") + kMessageChannel).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
                       auto* w = static_cast<GtkWindowHandle*>(p);
                       JSCValue* value = webkit_javascript_result_get_js_value(result);
                       if (!jsc_value_is_string(value)) return;
                       char* text = jsc_value_to_string(value);
                       std::string message = text ? text : "";
                       g_free(text);
                       // A C++ exception must not travel through GLib's C code, so a failure in
                       // the handling is stopped here.
                       run_guarded([&] { w->shell_->on_message(*w, std::move(message)); });
                     }),
                     w.get());
    webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // An opaque page drawn on the CPU looks the same and spares its web process a
    // GL context (a software one where there is no GPU). A transparent window keeps
    // the accelerated path: drawn on the CPU it shows a stale background instead of
    // what lies behind it.
    if (!config.transparent)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Voice input captures the microphone in the page; only the main window asks.
    if (config.label == "main") webkit_settings_set_enable_media_stream(settings, TRUE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    // Both windows show pages of the one origin: they share the first view's web
    // process (and so its context) rather than starting one each.
    WebKitWebView* related = nullptr;
    {
      std::lock_guard lock(windows_mutex_);
      if (!windows_.empty()) related = windows_.front()->view_;
    }
    // A related view takes its web context from the view it is related to, so context_ is passed
    // for the first window only.
    GtkWidget* view =
        related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                          "settings", settings, nullptr))
                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                          "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    w->view_ = WEBKIT_WEB_VIEW(view);
    if (config.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view_, &clear);
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the end and told to expand, so a menu bar packed later at the start takes its
    // own height and the view gets the rest.
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    // The children are marked as shown now, while the window stays hidden; showing the window is
    // then enough to bring up the content.
    gtk_widget_show(view);
    gtk_widget_show(box);
    w->box_ = box;

    g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                          WebKitPolicyDecisionType type, gpointer p) -> gboolean {
                       return static_cast<GtkWindowHandle*>(p)->shell_->decide_policy(
                           *static_cast<GtkWindowHandle*>(p), decision, type);
                     }),
                     w.get());
    // Before the view's own handlers, which pass the event on to the page. The
    // release counts too: a click's link opens on it.
    auto pressed = +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
      static_cast<GtkWindowHandle*>(p)->user_input();
      return FALSE;
    };
    g_signal_connect(view, "key-press-event", G_CALLBACK(pressed), w.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(pressed), w.get());
    g_signal_connect(view, "button-release-event", G_CALLBACK(pressed), w.get());
    g_signal_connect(view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer p) -> gboolean {
                       return static_cast<GtkWindowHandle*>(p)->shell_->permission_request(
                           *static_cast<GtkWindowHandle*>(p), request);
                     }),
                     w.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                       static_cast<GtkWindowHandle*>(p)->shell_->load_changed(*static_cast<GtkWindowHandle*>(p), event);
                     }),
                     w.get());
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer p) {
                       const char* uri = webkit_uri_request_get_uri(request);
                       TLOG_DEBUG(kTarget, "[shell] {} requests {}", static_cast<GtkWindowHandle*>(p)->config_.label,
                                  uri ? uri : "");
                     }),
                     w.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* w = static_cast<GtkWindowHandle*>(p);
                       // TRUE stops GTK's default answer, which destroys the window. A hook that
                       // hides the window instead of closing it therefore has to return true.
                       bool keep = false;
                       auto& opts = w->shell_->options_;
                       if (opts.close_requested)
                         run_guarded([&] { keep = opts.close_requested(*w->shell_, w->config_.label); });
                       return keep;
                     }),
                     w.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
                       static_cast<GtkWindowHandle*>(p)->minimized_ =
                           (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       return FALSE;
                     }),
                     w.get());
    auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer p) -> gboolean {
      auto* w = static_cast<GtkWindowHandle*>(p);
      // Goes to this window's own page, and only if that page listens for the event.
      w->shell_->emit_json_to(w->config_.label, "tessaran://focus", e->in ? R"({"focused":true})" : R"({"focused":false})");
      return FALSE;
    };
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus), w.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus), w.get());

    // Creates the GdkWindow while the window is still hidden, so calls that need one, such as
    // those on input shape and focus, find it before the first show.
    gtk_widget_realize(window);
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(w));
  }

  // --- custom scheme ---
  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!on_origin(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::string_view path(uri);
    // on_origin has made sure of the prefix. What is left is empty or begins with '/', '?' or '#',
    // and goes to resolve_asset with its query or fragment still on it.
    path.remove_prefix(std::string_view(kOrigin).size());
    auto asset = resolve_asset(*options_.assets, path);
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset unavailable");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes object points into this string instead of copying it, so the string must live as
    // long as the stream. The free function deletes it when the last reference goes.
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer s) { delete static_cast<std::string*>(s); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", kCsp);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // --- navigation ---
  gboolean decide_policy(GtkWindowHandle& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a navigation in place is let through. A request for a new window is stopped even for
    // the app's own origin, since no second view is made for it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_origin(uri)) return FALSE;
    // Comes before the sorting below: whatever happens to the link, the page in this view stays
    // where it is.
    webkit_policy_decision_ignore(decision);
    std::string target = uri ? uri : "";
    bool external = target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 ||
                    target.rfind("mailto:", 0) == 0 || target.rfind("tel:", 0) == 0;
    // The engine's gesture flag alone does not do, as scripts from the bridge carry it too.
    // take_user_input() stands last so that a press is not spent on an address that would be
    // refused anyway.
    if (external && webkit_navigation_action_is_user_gesture(action) && w.take_user_input()) {
      if (auto error = open_url(target)) TLOG_WARN(kTarget, "[shell] {}: link not opened: {}", w.config_.label, *error);
    } else {
      TLOG_WARN(kTarget, "[shell] {}: navigation away from the app refused", w.config_.label);
      if (external) TLOG_DEBUG(kTarget, "[shell] {}: {} not opened: no key or button press came before it", w.config_.label, target);
    }
    return TRUE;
  }

  // Capture requests are answered here; any other request is left to the web view,
  // which refuses it.
  gboolean permission_request(GtkWindowHandle& w, WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    CaptureRequest asked{webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                         webkit_user_media_permission_is_for_video_device(media) != FALSE,
                         webkit_user_media_permission_is_for_display_device(media) != FALSE};
    const std::string& label = w.config_.label;
    // Judged by the address the view shows at this moment; a page of another origin is passed on
    // with an empty one.
    if (capture_allowed(asked, label, on_origin(webkit_web_view_get_uri(w.view_)) ? kOrigin : "")) {
      webkit_permission_request_allow(request);
    } else {
      TLOG_WARN(kTarget, "[shell] {}: capture refused (microphone {}, camera {}, screen {})", label, asked.microphone,
                asked.camera, asked.display);
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  void load_changed(GtkWindowHandle& w, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new page: its listeners and pending calls are gone.
      ++w.generation_;
      w.listening_.clear();
      // Moved out first and then cleared, because a moved-from vector has no guaranteed content.
      // The scripts are run once, for the first page only.
      auto early = std::move(w.early_scripts_);
      w.early_scripts_.clear();
      for (auto& s : early) w.evaluate(s);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      TLOG_INFO(kTarget, "[shell] {} loaded {}", w.config_.label, w.url());
    }
  }

  // --- bridge ---
  // Replies queued one after another for the same page reach it as one script:
  // under a burst of calls, each script of its own would cost the page an
  // evaluation and the main loop a round to the web process.
  void deliver_reply(const std::string& label, uint64_t generation, uint64_t id, Reply reply) {
    // For call 7, a success with the body {"a":1} gives window.__TESSARAN_IN__.r(7,true,{"a":1});
    // and a failure gives r(7,false,"text"); in the same form. The body of a success is pasted as
    // it stands and must already be JSON, while an error text is quoted first. The closing
    // semicolon lets several replies stand in one script.
    std::string script = "window.__TESSARAN_IN__.r(" + std::to_string(id) + (reply.is_ok() ? ",true," : ",false,");
    script += reply.is_ok() ? reply.body() : js_string(reply.body());
    script += ");";
    std::lock_guard lock(queue_mutex_);
    // With 200000 bytes in the batch, a reply of 50000 joins it, as 250000 is within the limit of
    // 262144, while one of 70000 starts a new batch. A single reply may be larger than the limit;
    // it then stands alone.
    if (open_replies_ && open_replies_->label == label && open_replies_->generation == generation &&
        open_replies_->script.size() + script.size() <= kReplyBatchBytes) {
      open_replies_->script += script;
      return;
    }
    auto batch = std::make_shared<ReplyBatch>(ReplyBatch{label, generation, std::move(script)});
    open_replies_ = batch;
    // Calls enqueue and not run_on_main: the mutex is already held and cannot be locked twice, and
    // run_on_main would close the batch just opened.
    enqueue([this, batch] {
      auto w = window(batch->label);
      // Checked at delivery, not when queued: if the page was reloaded in between, the call ids
      // belong to a page that is gone and could settle the wrong calls in the new one.
      if (w && w->generation_ == batch->generation) w->evaluate(batch->script);
    });
  }

  void emit_to_windows(std::optional<std::string> label, std::string_view event, std::string payload_json) {
    // Built once and shared by the windows that get it. The payload is pasted without quoting and
    // must be JSON; an empty one is sent as null.
    auto script = std::make_shared<std::string>("window.__TESSARAN_IN__.e(" + js_string(event) + "," +
                                                (payload_json.empty() ? std::string("null") : payload_json) + ")");
    run_on_main([this, label = std::move(label), event = std::string(event), script] {
      std::vector<std::shared_ptr<GtkWindowHandle>> windows;
      {
        std::lock_guard lock(windows_mutex_);
        // Works on a copy, so the lock is not held while scripts are handed to the views.
        windows = windows_;
      }
      for (auto& w : windows) {
        if (label && w->config_.label != *label) continue;
        auto it = w->listening_.find(event);
        // A page without a listener is skipped, which spares a round to its web process.
        if (it != w->listening_.end() && it->second > 0) w->evaluate(*script);
      }
    });
  }

  // The same search as get_window, but with the concrete type, so that the shell can reach the
  // widgets and page state.
  std::shared_ptr<GtkWindowHandle> window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->config_.label == label) return w;
    return nullptr;
  }

  // Handles one posted text on the main thread. It is an object with the nonce in "n", the kind in
  // "k" and the call's number in "id", for example {"n":"…","k":"listen","id":3,"event":"x"}. A
  // message of an unknown kind is dropped without a reply.
  void on_message(GtkWindowHandle& w, std::string text) {
    // Only the top frame of a page of our origin knows the nonce.
    if (!on_origin(webkit_web_view_get_uri(w.view_))) {
      TLOG_WARN(kTarget, "[shell] {}: bridge message from another origin refused", w.config_.label);
      return;
    }
    // Indexed, not parsed into a tree: an invocation's arguments (a large base64
    // text, say) go on to the command as their own text.
    const Args msg("bridge", Payload::json(std::move(text)));
    // A missing field and one that is not a text both read as empty, so a malformed message takes
    // the path of an unknown name.
    const auto text_of = [&](std::string_view key) {
      try {
        return msg.opt<std::string>(key).value_or("");
      } catch (const InvalidArgs&) {
        return std::string();
      }
    };
    // Kept optional, so that a missing nonce stays different from any text; text_of would turn it
    // into an empty string.
    std::optional<std::string> nonce;
    try {
      nonce = msg.opt<std::string>("n");
    } catch (const InvalidArgs&) {  // not an object, or the nonce not a text
    }
    if (nonce != w.nonce_) {
      TLOG_WARN(kTarget, "[shell] {}: bridge message refused", w.config_.label);
      return;
    }
    std::string kind = text_of("k");
    // A missing or unusable number leaves 0, and the message is still handled.
    uint64_t id = 0;
    try {
      id = msg.opt<uint64_t>("id").value_or(0);
    } catch (const InvalidArgs&) {
    }
    std::string label = w.config_.label;
    uint64_t generation = w.generation_;
    // Holds copies of the label, page number and id, not the window itself: a command may answer
    // later, from another thread, when the window or its page has gone. The shared pointer keeps
    // the Shell alive until then.
    auto respond = [self = shared_from_this(), label, generation, id](Reply r) {
      self->deliver_reply(label, generation, id, std::move(r));
    };
    std::string origin = kOrigin;

    // Sends the refusal to the page itself, so a caller that gets false only has to return.
    auto check = [&](const std::string& op) {
      switch (check_operation(op, label, origin)) {
        case Access::Allowed: return true;
        case Access::NotAllowed: respond(Reply::err(not_allowed_text(op))); return false;
        case Access::NotFound: respond(Reply::err(not_found_text(op))); return false;
      }
      return false;
    };

    if (kind == "invoke") {
      std::string cmd = text_of("cmd");
      // Arguments that are not an object reach the registry as they are, which
      // refuses them; none at all are an empty object.
      auto args = msg.raw("args");
      Invocation inv{cmd, Payload::json(args.empty() ? std::string("{}") : std::string(args)), label, options_.state,
                     shared_from_this(), respond};
      // The invocation carries its own copy of respond. False from the hook is taken to mean that
      // no such command exists, and is answered here.
      if (!options_.invoke || !options_.invoke(std::move(inv))) respond(Reply::err(not_found_text(cmd)));
    } else if (kind == "listen") {
      if (!check("event.listen")) return;
      std::string event = text_of("event");
      ++w.listening_[event];
      respond(Reply::ok());
    } else if (kind == "unlisten") {
      // Goes round check() because this kind is never answered, not even when it is refused.
      if (check_operation("event.unlisten", label, origin) != Access::Allowed) return;
      auto it = w.listening_.find(text_of("event"));
      // Two listens and one unlisten leave a count of 1, so events still go out; the second
      // unlisten removes the entry. An unlisten without a listen finds no entry and changes
      // nothing.
      if (it != w.listening_.end() && --it->second <= 0) w.listening_.erase(it);
    } else if (kind == "emit") {
      if (!check("event.emit")) return;
      auto payload = msg.raw("payload");
      // Goes to the listening windows, the sender among them, through the same queue as the
      // program's own events.
      emit_json(text_of("event"), payload.empty() ? std::string("null") : std::string(payload));
      respond(Reply::ok());
    } else if (kind == "shell") {
      std::string op = text_of("op");
      if (!check(op)) return;
      nlohmann::json args = nlohmann::json::object();
      // Anything that is not an object leaves the empty one in place, so the lookups by key in
      // shell_operation find nothing and report the missing value.
      if (auto raw = msg.raw("args"); !raw.empty() && raw.front() == '{') args = nlohmann::json::parse(raw);
      ShellCall call{op, label, std::move(args), shared_from_this(), respond};
      shell_operation(w, std::move(call));
    }
  }

  // The window operations act on the window whose page asked; the arguments cannot name another.
  // The branches here answer the call themselves, apart from the restart, and a registered
  // operation gets the call with its respond function to answer.
  void shell_operation(GtkWindowHandle& w, ShellCall call) {
    const nlohmann::json& a = call.args;
    // Whole and fractional numbers both pass, 800 as well as 800.5; the text "800" does not.
    auto number = [&](const char* key) -> std::optional<double> {
      auto it = a.find(key);
      if (it == a.end() || !it->is_number()) return std::nullopt;
      return it->get<double>();
    };
    auto invalid = [&](const char* what) { call.respond(Reply::err(fmt::format("invalid args for {}: {}", call.op, what))); };
    const std::string& op = call.op;
    if (op == "app.version") {
      call.respond(Reply::ok(options_.config.version));
    } else if (op == "window.show") {
      w.show();
      call.respond(Reply::ok());
    } else if (op == "window.setSize") {
      auto width = number("width"), height = number("height");
      // 0 is refused here, while 0.4 passes and is raised to 1 in set_size.
      if (!width || !height || *width <= 0 || *height <= 0) return invalid("width and height must be positive numbers");
      w.set_size({*width, *height});
      call.respond(Reply::ok());
    } else if (op == "window.setIgnoreCursorEvents") {
      auto it = a.find("ignore");
      if (it == a.end() || !it->is_boolean()) return invalid("ignore must be a boolean");
      w.set_ignore_cursor_events(it->get<bool>());
      call.respond(Reply::ok());
    } else if (op == "window.outerPosition") {
      auto p = w.outer_position().value_or(PhysicalPosition{});
      call.respond(Reply::ok({{"x", p.x}, {"y", p.y}}));
    } else if (op == "window.setPosition") {
      auto x = number("x"), y = number("y");
      if (!x || !y) return invalid("x and y must be numbers");
      // Rounds to whole pixels, halves away from zero: -10.5 becomes -11.
      w.set_position({static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y))});
      call.respond(Reply::ok());
    } else if (op == "window.startDragging") {
      // The result is not passed on: the page gets a success even when the button was already up
      // and no move began.
      w.start_dragging();
      call.respond(Reply::ok());
    } else if (op == "opener.open") {
      auto it = a.find("url");
      if (it == a.end() || !it->is_string()) return invalid("url must be a string");
      std::string url = it->get<std::string>();
      auto respond = call.respond;
      if (!url_allowed(url)) return respond(Reply::err(kOpenRefusedText));
      auto error = open_url(url);
      respond(error ? Reply::err(*error) : Reply::ok());
    } else if (op == "process.relaunch") {
      // The page's promise never settles: the process is replaced.
      relaunch_ = true;
      // relaunch_ has to be set before this, because run_loop looks at it once the loop has ended.
      quit(RunEvent::ExitRequested);
    } else if (auto it = extra_operations().find(op); it != extra_operations().end()) {
      // Moving the call empties what `a` and `op` refer to, so neither may be used after this
      // line. The built-in names are compared first, so a registered operation cannot replace one
      // of them.
      it->second(std::move(call));
    } else {
      call.respond(Reply::err(not_found_text(op)));
    }
  }

  void relaunch() {
    TLOG_INFO(kTarget, "[shell] Restarting");
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    std::vector<std::string> args;
    // The kernel gives the arguments with a NUL after each. "app\0--x\0\0" yields "app", "--x" and
    // an empty argument, which is kept so that the positions stay the same.
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    std::vector<char*> argv;
    // These point into the strings of args, which must not be changed or moved before execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv returns only on failure. The fallback below goes through the link of the running
    // process, which still leads to its own image when the file at the old path is gone.
    if (!start_exe_.empty()) {
      ::execv(start_exe_.c_str(), argv.data());
      TLOG_ERROR(kTarget, "[shell] Restart from {} failed: {}; restarting the running copy", start_exe_.string(),
                 std::strerror(errno));
    }
    ::execv("/proc/self/exe", argv.data());
    TLOG_ERROR(kTarget, "[shell] Restart failed: {}", std::strerror(errno));
  }

  void dispatch_menu(const std::string& id) {
    // Guarded one by one, so a listener that fails does not keep the next from hearing of the
    // item.
    for (auto& listener : menu_listeners_) run_guarded([&] { listener(id); });
  }

  // The shell's own items of the application menu.
  void standard_action(const std::string& action) {
    // The items work on the window labelled "main", whichever window has the focus.
    auto main = window("main");
    if (!main) return;
    GtkWindow* gw = GTK_WINDOW(main->window_);
    static const std::pair<const char*, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    // Editing goes to the web view, which applies it to its own selection or focused field; a
    // match ends the method here.
    for (auto& [name, command] : kEditing)
      if (action == name) return webkit_web_view_execute_editing_command(main->view_, command);
    if (action == "minimize") {
      gtk_window_iconify(gw);
    } else if (action == "maximize") {
      if (gtk_window_is_maximized(gw))
        gtk_window_unmaximize(gw);
      else
        gtk_window_maximize(gw);
    } else if (action == "fullscreen") {
      // GTK 3 has no question for full screen on the window itself, so the state is read from the
      // GdkWindow.
      GdkWindow* gdk = gtk_widget_get_window(main->window_);
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(gw);
      else
        gtk_window_fullscreen(gw);
    } else if (action == "about") {
      show_about_dialog(gw, options_.config.product_name, options_.config.version, icon_);
    }
  }

  ShellOptions options_;
  std::thread::id main_thread_;
  GdkPixbuf* icon_ = nullptr;
  MenuBarWidgets menu_bar_;
  // Not owned, only compared: the window that carries the menu bar now, null when none does.
  GtkWindowHandle* menu_window_ = nullptr;
  TrayIcon* tray_ = nullptr;
  std::vector<std::function<void(const std::string&)>> menu_listeners_;
  WebKitWebContext* context_ = nullptr;
  bool quitting_ = false;
  bool relaunch_ = false;
  std::filesystem::path start_exe_;

  // Guards the list, not the handles in it. Only the main thread changes the list, which is why
  // run_loop may read it without the lock.
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<GtkWindowHandle>> windows_;

  // Replies for one page, evaluated as one script.
  struct ReplyBatch {
    std::string label;
    uint64_t generation;
    std::string script;
  };
  // A batch only grows by small replies (a large one is not copied into it).
  static constexpr size_t kReplyBatchBytes = 256 * 1024;

  // Guards queue_, open_replies_ with the script in it, and drain_scheduled_. It is not held
  // together with windows_mutex_ anywhere, and keeping it so rules out a deadlock between the two.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  // The batch at the end of queue_, which the next reply to the same page joins.
  std::shared_ptr<ReplyBatch> open_replies_;
  bool drain_scheduled_ = false;

  friend class GtkWindowHandle;
};

}  // namespace

// A second body under the same name replaces the first. The name also has to pass check_operation
// before a page's call gets this far.
void register_operation(std::string op, ShellOperation body) { extra_operations()[std::move(op)] = std::move(body); }

int exit_code() { return g_exit_code; }

std::optional<std::string> run(ShellOptions options) {
  // Lives until the process ends: command tasks may still hold the handle.
  auto shell = std::make_shared<Shell>(std::move(options));
  // The GTK signal, idle and scheme callbacks hold plain pointers to the Shell, and this reference
  // keeps those valid too.
  auto* keep = new std::shared_ptr<Shell>(shell);
  (void)keep;
  if (auto error = shell->build()) return error;
  return shell->run_loop();
}

}  // namespace tessaran::shell
