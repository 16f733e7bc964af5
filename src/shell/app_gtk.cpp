#include "shell/app.h"

#include "platform/process.h"
#include "platform/single_instance.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/hotkeys_x11.h"
#include "shell/log_targets.h"
#include "shell/main_queue.h"
#include "shell/menu.h"
#include "shell/menu_gtk.h"
#include "shell/relaunch.h"
#include "shell/scheme_gtk.h"
#include "shell/tray_gtk.h"
#include "shell/window_gtk.h"
#include "support/log.h"
#include "support/panic.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace tessaran::shell {
namespace {

// The page's storage holds the user's data in clear text: its folder is the user's
// alone, and so is every file in it. The web processes write with the umask they
// were given (files 0644): what they wrote is closed at start and at the end.
void keep_private(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code one;
    if (fs::is_symlink(it->symlink_status(one)) || one) continue;
    fs::permissions(it->path(), fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::remove | fs::perm_options::nofollow, one);
  }
}

class Shell : public AppHandle, public WindowEvents, public std::enable_shared_from_this<Shell> {
 public:
  explicit Shell(ShellOptions options)
      : options_(std::move(options)),
        queue_(std::make_shared<MainQueue>([this] { wake(); },
                                           [this](const PageRef& page, const std::string& script) {
                                             bridge_->deliver(page, script);
                                           })) {}

  // --- AppHandle ---
  std::shared_ptr<WindowHandle> get_window(std::string_view label) override { return window(label); }

  void emit_json(std::string_view event, std::string payload_json) override {
    bridge_->emit(std::nullopt, event, std::move(payload_json));
  }
  void emit_json_to(std::string_view label, std::string_view event, std::string payload_json) override {
    bridge_->emit(std::string(label), event, std::move(payload_json));
  }
  void emit_text_json(std::string_view event, std::string_view stream, std::string fields_json, size_t kept,
                      std::string_view added) override {
    bridge_->emit_text(event, stream, std::move(fields_json), kept, added);
  }

  void run_on_main(std::function<void()> work) override { queue_->post(std::move(work)); }

  bool run_on_main_wait(std::function<void()> work, std::chrono::milliseconds bound) override {
    if (on_main_thread()) {
      work();
      return true;
    }
    struct Done {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    };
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
    auto* body = new std::function<bool()>(std::move(tick));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(period.count()),
        [](gpointer p) -> gboolean {
          bool again = false;
          run_guarded([&] { again = (*static_cast<std::function<bool()>*>(p))(); });
          return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        body, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
  }

  // The text the icon shows already needs no trip to the main thread.
  void set_tray_tooltip(const std::string& text) override {
    {
      std::lock_guard lock(tooltip_mutex_);
      if (tooltip_shown_ == text) return;
    }
    run_on_main_wait(
        [this, text] {
          if (!tray_) return;
          tray_set_tooltip(tray_, text);
          std::lock_guard lock(tooltip_mutex_);
          tooltip_shown_ = text;
        },
        std::chrono::seconds(5));
  }

  std::optional<std::string> build_app_menu(const std::vector<Submenu>& menu) override {
    auto built = build_menu_bar(menu, [this](const std::string& action) { standard_action(action); },
                                [this](const std::string& id) { dispatch_menu(id); });
    if (!built) return built.error();
    menu_bar_ = built.value();
    return std::nullopt;
  }
  bool set_window_menu(std::string_view label) override {
    auto w = window(label);
    if (!w || !menu_bar_.bar) return false;
    if (GtkWidget* parent = gtk_widget_get_parent(menu_bar_.bar)) gtk_container_remove(GTK_CONTAINER(parent), menu_bar_.bar);
    gtk_box_pack_start(w->box(), menu_bar_.bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(w->box(), menu_bar_.bar, 0);
    attach_accelerators(GTK_WINDOW(w->widget()), menu_bar_);
    gtk_widget_show_all(menu_bar_.bar);
    menu_window_ = w.get();
    return true;
  }
  bool remove_window_menu(std::string_view label) override {
    auto w = window(label);
    if (!w) return false;
    if (menu_window_ == w.get() && menu_bar_.bar) {
      gtk_container_remove(GTK_CONTAINER(w->box()), menu_bar_.bar);
      detach_accelerators(GTK_WINDOW(w->widget()), menu_bar_);
      menu_window_ = nullptr;
    }
    return true;
  }
  std::optional<std::string> create_tray(const std::vector<MenuEntry>& menu, const std::string& tooltip) override {
    auto tray = tray_create(menu, tooltip, icon_, [this](const std::string& id) { dispatch_menu(id); });
    if (!tray) return tray.error();
    tray_ = tray.value();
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
    run_on_main([this, code] {
      // Asked again while the first waits (for a recording's stop): no more waiting.
      if (exiting_) {
        if (!quitting_) TLOG_INFO(kShellTarget, "[shell] Exit asked again while the first waits: ending now");
        return quit(RunEvent::ExitRequested);
      }
      exiting_ = true;
      exit_code_ = code;
      if (!options_.before_exit) return quit(RunEvent::ExitRequested);
      bool ran = run_guarded([&] { options_.before_exit(*this, [this] { quit(RunEvent::ExitRequested); }); });
      if (!ran) quit(RunEvent::ExitRequested);
    });
  }

  // --- WindowEvents ---
  void message(GtkWindowHandle& w, std::string text) override {
    bridge_->on_message(w.config().label, webkit_web_view_get_uri(w.view()), std::move(text));
  }
  void page_committed(GtkWindowHandle& w) override {
    // A new page has no dialog open yet.
    if (menu_window_ == &w) hold_menu(menu_bar_, false);
    bridge_->page_committed(w.config().label);
  }
  bool close_requested(GtkWindowHandle& w) override {
    return options_.close_requested && options_.close_requested(*this, w.config().label);
  }
  void focus_changed(GtkWindowHandle& w, bool focused) override {
    emit_json_to(w.config().label, "tessaran://focus", focused ? R"({"focused":true})" : R"({"focused":false})");
  }

  // --- building ---
  std::optional<std::string> build() {
    main_thread_ = std::this_thread::get_id();
    // Where the program was started from: an installed update replaces the files
    // at this path, and a restart runs what is there then.
    start_exe_ = process::executable_path().value_or(std::filesystem::path());
    // Replies of megabytes go back to the system once delivered instead of staying
    // in a thread's heap (a fixed threshold keeps glibc from raising it after
    // each large block).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display (GTK initialisation failed)");
    if (!options_.assets || !options_.assets->find("/index.html")) return std::string("the asset table has no /index.html");

    ShellOperations operations = std::move(options_.operations);
    add_builtin_operations(operations, options_.config.version, [this] {
      relaunch_ = true;
      quit(RunEvent::ExitRequested);
    });
    // The page's open dialogs hold the menu: its items and their keys wait, but quitting.
    operations.add("menu.setHeld", [this](ShellCall call) {
      const bool given = call.args.is_object() && call.args.contains("held") && call.args["held"].is_boolean();
      if (!given) return call.respond(Reply::err("menu.setHeld needs held: true or false"));
      if (menu_bar_.bar) hold_menu(menu_bar_, call.args["held"].get<bool>());
      call.respond(Reply::ok());
    });
    bridge_ = std::make_unique<Bridge>(
        Bridge::Options{shared_from_this(), options_.state, options_.invoke, std::move(operations)}, queue_);

    std::error_code ec;
    std::filesystem::create_directories(options_.data_dir / "cache", ec);
    keep_private(options_.data_dir);
    std::string data = (options_.data_dir / "data").string(), cache = (options_.data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context_, *options_.assets);

    icon_ = default_window_icon();
    gtk_window_set_default_icon(icon_);
    // Each page starts loading as soon as its view exists: its web process starts
    // up while the next window and the set-up hook are built.
    for (const WindowConfig& config : options_.config.windows)
      webkit_web_view_load_uri(create_window(config).view(), window_address(config).c_str());

    // A desktop logging out sends SIGTERM: the exit of a close or a quit, which
    // lets a recording's normal stop run first; a second signal does not wait.
    for (int sig : {SIGTERM, SIGINT})
      g_unix_signal_add(sig, [](gpointer self) -> gboolean {
        static_cast<Shell*>(self)->signalled();
        return G_SOURCE_CONTINUE;
      }, this);
    if (options_.instance_listener >= 0)
      g_unix_fd_add(int(options_.instance_listener), G_IO_IN, [](gint fd, GIOCondition, gpointer self) -> gboolean {
        static_cast<Shell*>(self)->hand_over_request(fd);
        return G_SOURCE_CONTINUE;
      }, this);
    return std::nullopt;
  }

  std::optional<std::string> run_loop() {
    std::optional<std::string> setup_error;
    if (options_.setup) {
      bool ran = run_guarded([&] { setup_error = options_.setup(*this); });
      if (!ran) setup_error = "the set-up hook failed";
    }
    if (setup_error) {
      shutdown();
      return setup_error;
    }
    for (const WindowConfig& config : options_.config.windows)
      if (auto w = window(config.label); w && config.visible) w->show();
    TLOG_INFO(kShellTarget, "[shell] Windows created; entering the main loop");
    if (options_.shown) run_guarded([&] { options_.shown(shared_from_this()); });
    gtk_main();
    if (options_.on_run_event) run_guarded([&] { options_.on_run_event(RunEvent::Exit); });
    shutdown();
    if (relaunch_) relaunch(start_exe_);
    return std::nullopt;
  }

  int exit_code() const { return exit_code_; }

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Asks the main loop to drain the queue.
  void wake() {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->queue_->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  std::shared_ptr<GtkWindowHandle> window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->config().label == label) return w;
    return nullptr;
  }

  GtkWindowHandle& create_window(const WindowConfig& config) {
    std::string nonce = bridge_nonce();
    WebKitWebView* related = nullptr;
    {
      std::lock_guard lock(windows_mutex_);
      if (!windows_.empty()) related = windows_.front()->view();
    }
    auto w = GtkWindowHandle::create(config, context_, related, bridge_script(config.label, nonce, GtkWindowHandle::kPreventsCapture), *this);
    bridge_->add_page(config.label, std::move(nonce), [raw = w.get()](const std::string& batch) { raw->deliver(batch); });
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(w);
    return *w;
  }

  void signalled() {
    if (exiting_) return quit(RunEvent::ExitRequested);
    TLOG_INFO(kShellTarget, "[shell] Signal to end: ending as after a quit");
    exit(0);
  }

  // A later launch of the program asks this one to show its main window; while this
  // one ends, it is told so and runs once this one has ended.
  void hand_over_request(int listener) {
    const bool ending = exiting_ || quitting_;
    if (!single_instance::take_request(listener, ending)) return;
    if (ending) {
      TLOG_INFO(kShellTarget, "[shell] Another launch asked while this copy ends: it runs once this copy has ended");
      return;
    }
    TLOG_INFO(kShellTarget, "[shell] Another launch handed over: showing the main window");
    if (auto main = window("main")) {
      main->unminimize();
      main->show();
      main->set_focus();
    }
  }

  void quit(RunEvent event) {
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
    for (auto& w : windows) {
      bridge_->remove_page(w->config().label);
      gtk_widget_destroy(w->widget());
    }
    g_object_unref(context_);
    for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    keep_private(options_.data_dir);
  }

  void dispatch_menu(const std::string& id) {
    for (auto& listener : menu_listeners_) run_guarded([&] { listener(id); });
  }

  // The shell's own items of the application menu.
  void standard_action(const std::string& action) {
    auto main = window("main");
    if (!main) return;
    GtkWindow* gw = GTK_WINDOW(main->widget());
    static const std::pair<const char*, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    for (auto& [name, command] : kEditing)
      if (action == name) return webkit_web_view_execute_editing_command(main->view(), command);
    if (action == "minimize") {
      gtk_window_iconify(gw);
    } else if (action == "maximize") {
      if (gtk_window_is_maximized(gw))
        gtk_window_unmaximize(gw);
      else
        gtk_window_maximize(gw);
    } else if (action == "fullscreen") {
      GdkWindow* gdk = gtk_widget_get_window(main->widget());
      if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(gw);
      else
        gtk_window_fullscreen(gw);
    } else if (action == "about") {
      show_about_dialog(gw, options_.config.product_name, options_.config.version, icon_);
    }
  }

  ShellOptions options_;
  std::shared_ptr<MainQueue> queue_;
  std::unique_ptr<Bridge> bridge_;
  std::thread::id main_thread_;
  GdkPixbuf* icon_ = nullptr;
  MenuBarWidgets menu_bar_;
  GtkWindowHandle* menu_window_ = nullptr;
  TrayIcon* tray_ = nullptr;
  std::mutex tooltip_mutex_;
  std::optional<std::string> tooltip_shown_;  // the tray icon's tooltip, once set through set_tray_tooltip
  std::vector<std::function<void(const std::string&)>> menu_listeners_;
  WebKitWebContext* context_ = nullptr;
  bool exiting_ = false;  // an exit was asked for (it may wait for before_exit)
  bool quitting_ = false;
  bool relaunch_ = false;
  std::atomic<int> exit_code_{0};
  std::filesystem::path start_exe_;

  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<GtkWindowHandle>> windows_;
};

}  // namespace

Outcome<int> run(ShellOptions options) {
  // Lives until the process ends: command tasks may still hold the handle.
  auto shell = std::make_shared<Shell>(std::move(options));
  new std::shared_ptr<Shell>(shell);
  if (auto error = shell->build()) return Outcome<int>::failure(*error);
  if (auto error = shell->run_loop()) return Outcome<int>::failure(*error);
  return shell->exit_code();
}

}  // namespace tessaran::shell
