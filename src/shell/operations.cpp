/*
 * Keeps the table of named shell operations and fills it with the shell's own.
 * ShellOperations::run finds the body for a call's op and moves the call into it; the body checks
 * the JSON arguments, acts on a window or the application and answers through call.respond. Window
 * operations are plain functions in kWindowOperations, and add_builtin_operations wraps each in a
 * closure that finds the calling window first. A new body must answer once on every path, early
 * returns included.
 */
#include "shell/operations.h"

#include "shell/config.h"
#include "shell/opener.h"
#include "shell/permissions.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <utility>

namespace tessaran::shell {
namespace {

// Returns void so that a body can leave with `return invalid(...)`, which is then its one answer.
void invalid(const ShellCall& call, const char* what) {
  call.respond(Reply::err(fmt::format("invalid args for {}: {}", call.op, what)));
}

// Empty for a missing key and for a value of another type alike: "800" as text is no number.
// Arguments that are no JSON object count as having no keys.
std::optional<double> number(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// As strict as number: neither 1 nor "true" passes for a boolean.
std::optional<bool> flag(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Where the system cannot keep a window out of capture, asking for it fails
// rather than pretend; turning it off always succeeds.
void set_content_protected(WindowHandle& w, const ShellCall& call) {
  auto on = flag(call.args, "protected");
  // Tests whether a flag was given, not its value: an optional that holds false is not empty, so
  // `protected: false` goes on and turns protection off.
  if (!on) return invalid(call, "protected must be a boolean");
  if (*on && !w.can_prevent_capture()) return call.respond(Reply::err(kCaptureUnsupportedText));
  w.set_content_protected(*on);
  call.respond(Reply::ok());
}

void inner_size(WindowHandle& w, const ShellCall& call) {
  // A window that has no size to give is answered with a default LogicalSize, not with an error.
  auto s = w.inner_size().value_or(LogicalSize{});
  call.respond(Reply::ok({{"width", s.width}, {"height", s.height}}));
}

// A change of the window that takes no arguments.
template <bool (WindowHandle::*Do)()>
void act(WindowHandle& w, const ShellCall& call) {
  (w.*Do)();
  // Says that the change was asked for; the bool that Do returns is not passed on.
  call.respond(Reply::ok());
}

// The getter is a template argument, so each instance is a plain function with the signature
// kWindowOperations needs.
template <std::optional<PhysicalPosition> (WindowHandle::*Get)()>
void position(WindowHandle& w, const ShellCall& call) {
  auto p = (w.*Get)().value_or(PhysicalPosition{});
  call.respond(Reply::ok({{"x", p.x}, {"y", p.y}}));
}

void set_size(WindowHandle& w, const ShellCall& call) {
  auto width = number(call.args, "width"), height = number(call.args, "height");
  // Zero is refused along with negatives, but fractions pass: 0.5 by 600 goes on to the window, 0
  // by 600 does not.
  if (!width || !height || *width <= 0 || *height <= 0) return invalid(call, "width and height must be positive numbers");
  w.set_size({*width, *height});
  call.respond(Reply::ok());
}

// Named arrays, because a string literal cannot be a template argument and set_flag takes its key
// as one.
constexpr char kIgnore[] = "ignore", kAlwaysOnTop[] = "alwaysOnTop";

// A change of the window that takes one boolean, `Key`.
template <bool (WindowHandle::*Set)(bool), const char* Key>
void set_flag(WindowHandle& w, const ShellCall& call) {
  auto on = flag(call.args, Key);
  // The formatted text is a temporary that lives until invalid returns, long enough for its
  // c_str().
  if (!on) return invalid(call, fmt::format("{} must be a boolean", Key).c_str());
  (w.*Set)(*on);
  call.respond(Reply::ok());
}

void set_position(WindowHandle& w, const ShellCall& call) {
  auto x = number(call.args, "x"), y = number(call.args, "y");
  if (!x || !y) return invalid(call, "x and y must be numbers");
  // Positions may be negative, unlike sizes. Halves round away from zero: 10.5 becomes 11 and
  // -10.5 becomes -11.
  w.set_position({static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y))});
  call.respond(Reply::ok());
}

// These bodies run only after the window has been found, so none of them tests for it.
constexpr std::pair<const char*, void (*)(WindowHandle&, const ShellCall&)> kWindowOperations[] = {
    {"window.show", act<&WindowHandle::show>},
    {"window.hide", act<&WindowHandle::hide>},
    {"window.setAlwaysOnTop", set_flag<&WindowHandle::set_always_on_top, kAlwaysOnTop>},
    {"window.setContentProtected", set_content_protected},
    {"window.innerSize", inner_size},
    {"window.innerPosition", position<&WindowHandle::inner_position>},
    {"window.setSize", set_size},
    {"window.setIgnoreCursorEvents", set_flag<&WindowHandle::set_ignore_cursor_events, kIgnore>},
    {"window.outerPosition", position<&WindowHandle::outer_position>},
    {"window.setPosition", set_position},
    {"window.startDragging", act<&WindowHandle::start_dragging>},
};

void open(ShellCall call) {
  auto it = call.args.find("url");
  if (it == call.args.end() || !it->is_string()) return invalid(call, "url must be a string");
  std::string url = it->get<std::string>();
  if (!url_allowed(url)) return call.respond(Reply::err(kOpenRefusedText));
  auto error = open_url(url);
  call.respond(error ? Reply::err(*error) : Reply::ok());
}

// {target, event, payload}: the event for the window `target` alone.
void emit_to(ShellCall call) {
  auto target = call.args.find("target"), event = call.args.find("event");
  if (target == call.args.end() || !target->is_string()) return invalid(call, "target must be a window label");
  if (event == call.args.end() || !event->is_string()) return invalid(call, "event must be a text");
  auto payload = call.args.find("payload");
  // A payload left out travels as JSON null; one that is given is written back to text, the form
  // in which the event is sent.
  call.app->emit_json_to(target->get<std::string>(), event->get<std::string>(),
                         payload == call.args.end() ? "null" : payload->dump());
  call.respond(Reply::ok());
}

}  // namespace

void ShellOperations::add(std::string op, ShellOperation body) { bodies_[std::move(op)] = std::move(body); }

void ShellOperations::run(ShellCall call) const {
  auto it = bodies_.find(call.op);
  if (it == bodies_.end()) return call.respond(Reply::err(not_found_text(call.op)));
  // The call is moved away here, so nothing after this line may use it.
  it->second(std::move(call));
}

void add_builtin_operations(ShellOperations& ops, std::string version, std::function<void()> relaunch) {
  ops.add("app.version", [version = std::move(version)](ShellCall call) { call.respond(Reply::ok(version)); });
  ops.add("app.name", [](ShellCall call) { call.respond(Reply::ok(app_config().product_name)); });
  ops.add("app.identifier", [](ShellCall call) { call.respond(Reply::ok(app_config().identifier)); });
  ops.add("event.emitTo", emit_to);
  // The calling window's own.
  for (auto [op, body] : kWindowOperations)
    ops.add(op, [body](ShellCall call) {
      // Looked up at each call, not when the table is filled, so a call whose window is gone gets
      // an answer instead of a stale window.
      auto window = call.app->get_window(call.window);
      if (!window) return call.respond(Reply::err(not_found_text(call.op)));
      body(*window, call);
    });
  ops.add("opener.open", open);
  ops.add("process.relaunch", [relaunch = std::move(relaunch)](ShellCall) { relaunch(); });
}

}  // namespace tessaran::shell
