#include "shell/operations.h"

#include "shell/opener.h"
#include "shell/permissions.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <utility>

namespace tessaran::shell {
namespace {

void invalid(const ShellCall& call, const char* what) {
  call.respond(Reply::err(fmt::format("invalid args for {}: {}", call.op, what)));
}

std::optional<double> number(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void show(WindowHandle& w, const ShellCall& call) {
  w.show();
  call.respond(Reply::ok());
}

void set_size(WindowHandle& w, const ShellCall& call) {
  auto width = number(call.args, "width"), height = number(call.args, "height");
  if (!width || !height || *width <= 0 || *height <= 0) return invalid(call, "width and height must be positive numbers");
  w.set_size({*width, *height});
  call.respond(Reply::ok());
}

void set_ignore_cursor_events(WindowHandle& w, const ShellCall& call) {
  auto it = call.args.find("ignore");
  if (it == call.args.end() || !it->is_boolean()) return invalid(call, "ignore must be a boolean");
  w.set_ignore_cursor_events(it->get<bool>());
  call.respond(Reply::ok());
}

void outer_position(WindowHandle& w, const ShellCall& call) {
  auto p = w.outer_position().value_or(PhysicalPosition{});
  call.respond(Reply::ok({{"x", p.x}, {"y", p.y}}));
}

void set_position(WindowHandle& w, const ShellCall& call) {
  auto x = number(call.args, "x"), y = number(call.args, "y");
  if (!x || !y) return invalid(call, "x and y must be numbers");
  w.set_position({static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y))});
  call.respond(Reply::ok());
}

void start_dragging(WindowHandle& w, const ShellCall& call) {
  w.start_dragging();
  call.respond(Reply::ok());
}

constexpr std::pair<const char*, void (*)(WindowHandle&, const ShellCall&)> kWindowOperations[] = {
    {"window.show", show},
    {"window.setSize", set_size},
    {"window.setIgnoreCursorEvents", set_ignore_cursor_events},
    {"window.outerPosition", outer_position},
    {"window.setPosition", set_position},
    {"window.startDragging", start_dragging},
};

void open(ShellCall call) {
  auto it = call.args.find("url");
  if (it == call.args.end() || !it->is_string()) return invalid(call, "url must be a string");
  std::string url = it->get<std::string>();
  if (!url_allowed(url)) return call.respond(Reply::err(kOpenRefusedText));
  auto error = open_url(url);
  call.respond(error ? Reply::err(*error) : Reply::ok());
}

}  // namespace

void ShellOperations::add(std::string op, ShellOperation body) { bodies_[std::move(op)] = std::move(body); }

void ShellOperations::run(ShellCall call) const {
  auto it = bodies_.find(call.op);
  if (it == bodies_.end()) return call.respond(Reply::err(not_found_text(call.op)));
  it->second(std::move(call));
}

void add_builtin_operations(ShellOperations& ops, std::string version, std::function<void()> relaunch) {
  ops.add("app.version", [version = std::move(version)](ShellCall call) { call.respond(Reply::ok(version)); });
  // The calling window's own.
  for (auto [op, body] : kWindowOperations)
    ops.add(op, [body](ShellCall call) {
      auto window = call.app->get_window(call.window);
      if (!window) return call.respond(Reply::err(not_found_text(call.op)));
      body(*window, call);
    });
  ops.add("opener.open", open);
  ops.add("process.relaunch", [relaunch = std::move(relaunch)](ShellCall) { relaunch(); });
}

}  // namespace tessaran::shell
