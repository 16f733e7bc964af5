/*
 * Plays the application shell in memory: calls from the code under test are recorded or stored,
 * and the test then reads the records or fires the stored callbacks through choose_menu,
 * press_hotkey and tick_timers. One mutex guards windows, events, tooltips, timers, the tray flag
 * and the exit code. Menus, hot keys and their listeners are kept without it, so they belong to
 * one thread at a time.
 */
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
  // Handles given out earlier stay usable, since they share ownership of the window.
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void FakeApp::emit_json(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // Parsed before the text is moved into the record. Text that is not valid JSON throws here and
  // records nothing.
  auto payload = nlohmann::json::parse(payload_json);
  events_.push_back({"", std::string(event), std::move(payload), std::move(payload_json)});
}

void FakeApp::emit_json_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  auto payload = nlohmann::json::parse(payload_json);
  events_.push_back({std::string(label), std::string(event), std::move(payload), std::move(payload_json)});
}

void FakeApp::run_on_main(std::function<void()> work) { work(); }

bool FakeApp::run_on_main_wait(std::function<void()> work, std::chrono::milliseconds) {
  // Runs on the calling thread without the mutex, so the work may call back into this object; the
  // time bound plays no part.
  work();
  return true;
}

void FakeApp::run_on_main_every(std::chrono::milliseconds period, std::function<bool()> tick) {
  std::lock_guard lock(mutex_);
  // Merely stored: no time passes here, and the tick runs when tick_timers is called.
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
    // The list is taken out so that ticks run unlocked; a tick may then emit events or add timers
    // without deadlock.
    timers.swap(timers_);
  }
  decltype(timers_) kept;
  for (auto& t : timers)
    if (t.second()) kept.push_back(std::move(t));
  std::lock_guard lock(mutex_);
  // Counted before timers added during the ticks are appended. If two of three timers go on and
  // one tick adds another, the result is 2 while the list holds 3.
  size_t n = kept.size();
  for (auto& t : timers_) kept.push_back(std::move(t));
  timers_.swap(kept);
  return n;
}

std::optional<std::string> FakeApp::build_app_menu(const std::vector<Submenu>& menu) {
  if (fail_menu) return fail_menu;
  app_menu = menu;
  return std::nullopt;
}

bool FakeApp::set_window_menu(std::string_view label) {
  menu_windows.emplace_back(label);
  return true;
}

bool FakeApp::remove_window_menu(std::string_view label) {
  menu_removed.emplace_back(label);
  return true;
}

std::optional<std::string> FakeApp::create_tray(const std::vector<MenuEntry>& menu, const std::string& tooltip) {
  if (fail_tray) {
    // Called before the lock below is taken, because set_has_tray locks the same non-recursive
    // mutex. From here on tooltip changes are dropped.
    set_has_tray(false);
    return fail_tray;
  }
  tray_menu = menu;
  std::lock_guard lock(mutex_);
  tooltips_.push_back(tooltip);
  return std::nullopt;
}

bool FakeApp::tray_visible() {
  std::lock_guard lock(mutex_);
  return has_tray_ && tray_shown;
}

std::optional<std::string> FakeApp::register_hotkeys(const std::vector<std::string>& keys,
                                                     std::function<void(size_t)> on_press) {
  // A demanded failure leaves the earlier keys and callback in place.
  if (fail_hotkeys) return fail_hotkeys;
  hotkeys = keys;
  on_hotkey_ = std::move(on_press);
  return std::nullopt;
}

void FakeApp::add_menu_listener(std::function<void(const std::string& id)> listener) {
  menu_listeners_.push_back(std::move(listener));
}

void FakeApp::choose_menu(const std::string& id) {
  for (auto& l : menu_listeners_) l(id);
}

void FakeApp::press_hotkey(size_t index) {
  if (on_hotkey_) on_hotkey_(index);
}

size_t FakeApp::menu_listeners() const { return menu_listeners_.size(); }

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
  // events() returns a copy, so the loop needs no lock.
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
  // Windows, timers, menus and the exit code survive a clear.
  events_.clear();
  tooltips_.clear();
}

}  // namespace tessaran::testing
