#include "fakes/fake_app.h"

namespace tessaran::testing {

FakeApp::FakeApp(std::vector<std::string> labels) {
  for (auto& l : labels) windows_[l] = std::make_shared<FakeWindow>(l);
}

std::shared_ptr<WindowHandle> FakeApp::get_window(std::string_view label) { return window(label); }

std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeApp::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void FakeApp::emit_json(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({"", std::string(event), nlohmann::json::parse(payload_json)});
}

void FakeApp::emit_json_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(label), std::string(event), nlohmann::json::parse(payload_json)});
}

void FakeApp::run_on_main(std::function<void()> work) { work(); }

bool FakeApp::run_on_main_wait(std::function<void()> work, std::chrono::milliseconds) {
  work();
  return true;
}

void FakeApp::run_on_main_every(std::chrono::milliseconds period, std::function<bool()> tick) {
  std::lock_guard lock(mutex_);
  timers_.emplace_back(period, std::move(tick));
}

std::vector<std::chrono::milliseconds> FakeApp::timer_periods() const {
  std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> out;
  for (auto& t : timers_) out.push_back(t.first);
  return out;
}

size_t FakeApp::tick_timers() {
  decltype(timers_) timers;
  {
    std::lock_guard lock(mutex_);
    timers.swap(timers_);
  }
  decltype(timers_) kept;
  for (auto& t : timers)
    if (t.second()) kept.push_back(std::move(t));
  std::lock_guard lock(mutex_);
  size_t n = kept.size();
  for (auto& t : timers_) kept.push_back(std::move(t));
  timers_.swap(kept);
  return n;
}

void FakeApp::set_has_tray(bool has) {
  std::lock_guard lock(mutex_);
  has_tray_ = has;
}

void FakeApp::set_tray_tooltip(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (has_tray_) tooltips_.push_back(text);
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeApp::events_named(std::string_view name) const {
  std::vector<EmittedEvent> out;
  for (auto& e : events())
    if (e.event == name) out.push_back(e);
  return out;
}

std::vector<std::string> FakeApp::tooltips() const {
  std::lock_guard lock(mutex_);
  return tooltips_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeApp::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  tooltips_.clear();
}

}  // namespace tessaran::testing
