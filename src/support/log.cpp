/*
 * Filters log records by level and target and writes them to one stream, with test captures fed on
 * the side. All state sits in one process-wide Logger behind a shared mutex: init and the
 * registering of captures take it exclusively, while enabled and write share it. The logging
 * macros ask enabled before they format a text, and write checks the level again after the
 * captures have received the record. Until init runs, only errors go out, to standard error.
 */
#include "support/log.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace tessaran::log {
namespace {

struct Logger {
  std::shared_mutex mutex;
  // Never closed here, so a file given to init must stay open as long as records are written.
  std::FILE* out = stderr;
  Filter filter;
  Level fallback = Level::Error;
  bool force_info = false;  // file in use: overall level info
  std::vector<testing::Capture*> captures;
};

Logger& logger() {
  static Logger* l = new Logger();  // never destroyed: used from exit paths
  return *l;
}

std::optional<Level> parse_level(std::string_view s) {
  std::string v(s);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "off") return Level::Off;
  if (v == "error") return Level::Error;
  if (v == "warn") return Level::Warn;
  if (v == "info") return Level::Info;
  if (v == "debug") return Level::Debug;
  if (v == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool target_matches(std::string_view target, std::string_view prefix) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  // The prefix must end at a module boundary: a::b covers a::b::c but not a::bc.
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

std::string now_text() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

Level effective_level(const Logger& l, std::string_view target) {
  // With a file the filter's overall level is ignored, so warn,a::b=debug gives Debug for a::b and
  // Info elsewhere.
  Level overall = l.force_info ? Level::Info : l.filter.overall.value_or(l.fallback);
  return l.filter.level_for(target, overall);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    default: return "OFF";
  }
}

Filter Filter::parse(std::string_view spec) {
  Filter f;
  size_t pos = 0;
  while (pos <= spec.size()) {
    size_t comma = spec.find(',', pos);
    std::string_view item = trim(spec.substr(pos, comma == std::string_view::npos ? spec.npos : comma - pos));
    // One past the end stops the loop after the last item.
    pos = comma == std::string_view::npos ? spec.size() + 1 : comma + 1;
    if (item.empty()) continue;
    // An entry whose level is not recognised is dropped, so a::b=loud changes nothing.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A later overall level replaces an earlier one: info,warn gives Warn.
      if (auto lvl = parse_level(item)) f.overall = *lvl;
      else f.targets.emplace_back(std::string(item), Level::Trace);  // bare target: everything
    } else if (auto lvl = parse_level(trim(item.substr(eq + 1)))) {
      f.targets.emplace_back(std::string(trim(item.substr(0, eq))), *lvl);
    }
  }
  // Longest prefix first, so the most specific entry decides.
  std::stable_sort(f.targets.begin(), f.targets.end(),
                   [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
  // Entries with the same prefix keep their order in the stable sort, so the first one given wins
  // in level_for.
  return f;
}

Level Filter::level_for(std::string_view target, Level fallback) const {
  for (auto& [prefix, lvl] : targets)
    if (target_matches(target, prefix)) return lvl;
  return fallback;
}

void init(std::FILE* file, const std::optional<std::string>& filter_spec) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.out = file ? file : stderr;
  l.filter = filter_spec ? Filter::parse(*filter_spec) : Filter{};
  l.force_info = file != nullptr;
  l.fallback = Level::Error;
}

bool enabled(Level level, std::string_view target) {
  auto& l = logger();
  std::shared_lock lock(l.mutex);
  // Captures take every level, so the text must be formatted even where normal output will drop
  // it.
  if (!l.captures.empty()) return true;
  return level != Level::Off && level <= effective_level(l, target);
}

std::string format_record(std::string_view time, Level level, std::string_view target,
                          std::string_view message) {
  // The level is padded to five characters so that the targets line up.
  std::string out = fmt::format("[{} {:<5} {}] ", time, level_name(level), target);
  size_t start = 0;
  while (true) {
    size_t nl = message.find('\n', start);
    out.append(message.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    out.append("\n    ");
    start = nl + 1;
  }
  out.push_back('\n');
  return out;
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& l = logger();
  std::shared_lock lock(l.mutex);
  for (auto* c : l.captures) c->push(Record{level, std::string(target), std::string(message)});
  if (level == Level::Off || level > effective_level(l, target)) return;
  std::string text = format_record(now_text(), level, target, message);
  // Threads hold the mutex only shared here, so the whole record goes out in a single fwrite,
  // which stdio's own stream lock keeps in one piece. The flush leaves nothing buffered if the
  // process dies.
  std::fwrite(text.data(), 1, text.size(), l.out);
  std::fflush(l.out);
}

namespace testing {
struct Capture::Impl {
  // Writers share the logger's mutex, so several may push to one capture at the same time; this
  // mutex orders them.
  mutable std::mutex mutex;
  std::vector<Record> records;
};

Capture::Capture() : impl_(new Impl) {
  auto& l = logger();
  std::unique_lock lock(l.mutex);
  l.captures.push_back(this);
}

Capture::~Capture() {
  {
    // Taking the mutex exclusively waits for running writes. Once the pointer is gone, no write
    // can push into the records that are deleted below.
    auto& l = logger();
    std::unique_lock lock(l.mutex);
    l.captures.erase(std::remove(l.captures.begin(), l.captures.end(), this), l.captures.end());
  }
  delete impl_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<Record> Capture::find(std::string_view needle, std::string_view target) const {
  std::vector<Record> out;
  // Searches a copy, so the capture's mutex is not held during the search.
  for (auto& r : records())
    if (r.message.find(needle) != std::string::npos && (target.empty() || r.target == target))
      out.push_back(r);
  return out;
}

void Capture::push(Record r) {
  std::lock_guard lock(impl_->mutex);
  impl_->records.push_back(std::move(r));
}

void Capture::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

}  // namespace testing

}  // namespace tessaran::log
