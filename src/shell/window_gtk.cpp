#include "shell/window_gtk.h"

#include "shell/bridge_script.h"
#include "shell/context_menu_gtk.h"
#include "shell/log_targets.h"
#include "shell/navigation_gtk.h"
#include "support/log.h"
#include "support/panic.h"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tessaran::shell {
namespace {

GtkWindowHandle& self(gpointer p) { return *static_cast<GtkWindowHandle*>(p); }

// The view's data naming its window, gone with the view's widget.
constexpr const char* kWindowKey = "tessaran-window";

}  // namespace

bool GtkWindowHandle::show() {
  gtk_widget_show(window_);
  return true;
}
bool GtkWindowHandle::hide() {
  gtk_widget_hide(window_);
  return true;
}
bool GtkWindowHandle::minimize() {
  gtk_window_iconify(GTK_WINDOW(window_));
  return true;
}
bool GtkWindowHandle::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return true;
}
bool GtkWindowHandle::set_focus() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  guint32 time = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  return true;
}
bool GtkWindowHandle::is_visible() { return gtk_widget_get_visible(window_); }
bool GtkWindowHandle::set_always_on_top(bool on) {
  gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  if (on) raise_above_all();
  return true;
}

// Being marked above is not enough for every window manager: a compositing xfwm4
// stacks a newly opened or raised normal window over it. A shown window that is
// not the top of the window manager's stacking list is raised, which moves no
// focus; a hidden one stays hidden.
void GtkWindowHandle::raise_above_all() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk || !gtk_widget_get_mapped(window_)) return;
  const auto stacking = x11_root_windows("_NET_CLIENT_LIST_STACKING", 4096);
  if (stacking.empty() || stacking.back() == gdk_x11_window_get_xid(gdk)) return;
  gdk_window_raise(gdk);
}

bool GtkWindowHandle::set_ignore_cursor_events(bool ignore) {
  gtk_widget_realize(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return false;
  // Taking input again sets a region larger than any size the window can take, not
  // none: a window manager that copies the shape onto its frame (xfwm4) copies none
  // as the window's size of that moment, and a window that grows afterwards (the
  // overlay unfolding from its strip) would let the clicks below that size through.
  const cairo_rectangle_int_t everything{0, 0, G_MAXSHORT, G_MAXSHORT};
  cairo_region_t* region = ignore ? cairo_region_create() : cairo_region_create_rectangle(&everything);
  gdk_window_input_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
  return true;
}

bool GtkWindowHandle::set_accept_focus(bool accept) {
  GtkWindow* w = GTK_WINDOW(window_);
  // The hint is read again by the window manager when the window's WM_HINTS change;
  // keyboard input follows once the window is activated.
  if (accept) {
    // Asked again while the focus comes (the window manager may already name this
    // window active before the toolkit knows): the window it came from stays.
    GdkWindow* own = gtk_widget_get_window(window_);
    const unsigned long active = x11_active_window();
    if (!gtk_window_is_active(w) && !(own && active == gdk_x11_window_get_xid(own))) focus_before_ = active;
    gtk_window_set_accept_focus(w, TRUE);
    return true;
  }
  gtk_window_set_accept_focus(w, FALSE);
  // A window that refuses focus hands the keyboard back to the one it took it from.
  const unsigned long before = std::exchange(focus_before_, 0);
  if (before && gtk_window_is_active(w)) activate_x11_window(before);
  return true;
}

// X11 has no way to keep a window out of screen capture: the setting is kept.
bool GtkWindowHandle::set_content_protected(bool on) {
  content_protected_ = on;
  return true;
}

bool GtkWindowHandle::set_size(LogicalSize size) {
  int w = std::max(1, static_cast<int>(std::lround(size.width)));
  int h = std::max(1, static_cast<int>(std::lround(size.height)));
  if (!config_.resizable) gtk_widget_set_size_request(window_, w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  return true;
}

std::optional<LogicalSize> GtkWindowHandle::inner_size() {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return LogicalSize{double(w), double(h)};
}

bool GtkWindowHandle::set_position(PhysicalPosition pos) {
  int scale = gtk_widget_get_scale_factor(window_);
  gtk_window_move(GTK_WINDOW(window_), pos.x / scale, pos.y / scale);
  return true;
}

std::optional<PhysicalPosition> GtkWindowHandle::outer_position() {
  int scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk && gtk_widget_get_mapped(window_)) {
    GdkRectangle r;
    gdk_window_get_frame_extents(gdk, &r);
    return PhysicalPosition{r.x * scale, r.y * scale};
  }
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return PhysicalPosition{x * scale, y * scale};
}

std::optional<PhysicalPosition> GtkWindowHandle::inner_position() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk || !gtk_widget_get_mapped(window_)) return outer_position();
  int scale = gtk_widget_get_scale_factor(window_), x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  return PhysicalPosition{x * scale, y * scale};
}

bool GtkWindowHandle::start_dragging() {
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
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return true;
}

bool GtkWindowHandle::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return true;
}

std::optional<std::string> GtkWindowHandle::get_title() {
  const char* t = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(t ? t : "");
}

std::string GtkWindowHandle::url() {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

bool GtkWindowHandle::eval(const std::string& script) {
  if (!committed_) {
    early_scripts_.push_back(script);
    return true;
  }
  evaluate(script);
  return true;
}

bool GtkWindowHandle::apply_overlay_style() {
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

void GtkWindowHandle::user_input() {
  ++input_serial_;
  input_at_ = std::chrono::steady_clock::now();
}

bool GtkWindowHandle::take_user_input() {
  bool open = input_at_ && std::chrono::steady_clock::now() - *input_at_ <= kUserInputWindow;
  input_at_.reset();
  return open;
}

GtkWindowHandle* GtkWindowHandle::of(WebKitWebView* view) {
  return static_cast<GtkWindowHandle*>(g_object_get_data(G_OBJECT(view), kWindowKey));
}

void GtkWindowHandle::take_message(std::string text) {
  run_guarded([&] { events_.message(*this, std::move(text)); });
}

// Once a script given after the last press has run, whatever navigates next
// may be that script or its continuations: the press no longer counts.
struct GtkWindowHandle::Ran {
  std::weak_ptr<GtkWindowHandle> window;
  uint64_t serial;
};

GtkWindowHandle::Ran* GtkWindowHandle::ran_after_input() { return input_at_ ? new Ran{self_, input_serial_} : nullptr; }

template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void GtkWindowHandle::script_ran(GObject* view, GAsyncResult* result, gpointer p) {
  std::unique_ptr<Ran> ran(static_cast<Ran*>(p));
  if (JSCValue* value = Finish(WEBKIT_WEB_VIEW(view), result, nullptr)) g_object_unref(value);
  auto w = ran->window.lock();
  if (w && w->input_serial_ == ran->serial) w->input_at_.reset();
}

void GtkWindowHandle::evaluate(const std::string& script) {
  Ran* ran = ran_after_input();
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      ran ? &script_ran<webkit_web_view_evaluate_javascript_finish> : nullptr, ran);
}

void GtkWindowHandle::deliver(const std::string& batch) {
  // The batch is valid UTF-8 without a NUL (bridge.h).
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, kDeliverArgument, g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
  // The engine reads the arguments but never takes the floating reference: ours,
  // let go once the call has them, frees the batch's copies.
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  Ran* ran = ran_after_input();
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverFunction, -1, args, nullptr, nullptr, nullptr,
      ran ? &script_ran<webkit_web_view_call_async_javascript_function_finish> : nullptr, ran);
  g_variant_unref(args);
}

void GtkWindowHandle::load_changed(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    events_.page_committed(*this);
    committed_ = true;
    auto early = std::move(early_scripts_);
    early_scripts_.clear();
    for (auto& s : early) evaluate(s);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    TLOG_INFO(kShellTarget, "[shell] {} loaded {}", config_.label, url());
  }
}

std::vector<unsigned long> GtkWindowHandle::x11_root_windows(const char* property, long most) {
  GdkDisplay* display = gtk_widget_get_display(window_);
  std::vector<unsigned long> out;
  if (!GDK_IS_X11_DISPLAY(display)) return out;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  if (XGetWindowProperty(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(display, property), 0, most,
                         False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data && format == 32) {
    const auto* windows = reinterpret_cast<const ::Window*>(data);
    out.assign(windows, windows + n);
  }
  if (data) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(display);
  return out;
}

unsigned long GtkWindowHandle::x11_active_window() {
  auto active = x11_root_windows("_NET_ACTIVE_WINDOW", 1);
  return active.empty() ? 0 : active.front();
}

// Asks the window manager to activate another window, as for the user's last input
// (the window may have gone meanwhile: the manager then ignores the request).
void GtkWindowHandle::activate_x11_window(unsigned long target) {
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
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(x);
  gdk_x11_display_error_trap_pop_ignored(display);
}

std::shared_ptr<GtkWindowHandle> GtkWindowHandle::create(const WindowConfig& config, WebKitWebContext* context,
                                                         WebKitWebView* related, const std::string& bridge_script,
                                                         WindowEvents& events) {
  std::shared_ptr<GtkWindowHandle> w(new GtkWindowHandle(config, events));
  w->self_ = w;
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
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* user_script =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, (std::string("script-message-received::") + kMessageChannel).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     char* text = jsc_value_to_string(value);
                     std::string message = text ? text : "";
                     g_free(text);
                     self(p).take_message(std::move(message));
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
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                                        "settings", settings, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  w->view_ = WEBKIT_WEB_VIEW(view);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view_, &clear);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(view);
  gtk_widget_show(box);
  w->box_ = box;
  w->connect_signals();
  gtk_widget_realize(window);
  return w;
}

void GtkWindowHandle::connect_signals() {
  g_object_set_data(G_OBJECT(view_), kWindowKey, this);
  g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                     g_object_set_data(G_OBJECT(view), kWindowKey, nullptr);
                   }),
                   nullptr);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer p) -> gboolean { return decide_navigation(self(p), decision, type); }),
                   this);
  // Before the view's own handlers, which pass the event on to the page. The
  // release counts too: a click's link opens on it.
  auto pressed = +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
    self(p).user_input();
    return FALSE;
  };
  g_signal_connect(view_, "key-press-event", G_CALLBACK(pressed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(pressed), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(pressed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
                     self(p).tooltip_held_at_ = std::make_pair(e->x_root, e->y_root);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer p) -> gboolean {
                     auto& held = self(p).tooltip_held_at_;
                     if (held && (held->first != e->x_root || held->second != e->y_root)) held.reset();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer p) -> gboolean {
                     self(p).tooltip_held_at_.reset();
                     return FALSE;
                   }),
                   this);
  // Before the view's own answer: while held, the query ends here without a tooltip.
  g_signal_connect(view_, "query-tooltip",
                   G_CALLBACK(+[](GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer p) -> gboolean {
                     if (!self(p).tooltip_held_at_) return FALSE;
                     TLOG_DEBUG(kShellTarget, "[shell] {}: no tooltip until the pointer moves after a press",
                                self(p).config_.label);
                     g_signal_stop_emission_by_name(view, "query-tooltip");
                     return FALSE;
                   }),
                   this);
  reduce_context_menus_of(view_);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer p) -> gboolean {
                     return decide_permission(self(p), request);
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     self(p).load_changed(event);
                   }),
                   this);
  g_signal_connect(view_, "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer p) {
                     const char* uri = webkit_uri_request_get_uri(request);
                     TLOG_DEBUG(kShellTarget, "[shell] {} requests {}", self(p).config_.label, uri ? uri : "");
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     bool keep = false;
                     run_guarded([&] { keep = self(p).events_.close_requested(self(p)); });
                     return keep;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
                     self(p).minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     return FALSE;
                   }),
                   this);
  auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer p) -> gboolean {
    self(p).events_.focus_changed(self(p), e->in != 0);
    return FALSE;
  };
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus), this);
}

}  // namespace tessaran::shell
