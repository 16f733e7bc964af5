/*
 * Keeps one llama-server child running on the loopback address and collects its output. ensure()
 * holds start_lock_ for a whole start: it accepts a server that already answers, else ends the
 * held child, finds program and model, probes the options, spawns, and polls until health or exit.
 * mutex_ guards child_ and is released between those steps, so stop() can end the child while a
 * start is polling. One detached thread per output pipe cuts the bytes into lines for the ring,
 * which the failure texts quote.
 */
#include "assistant/sidecar.h"

#include "assistant/model_files.h"
#include "net/http.h"
#include "platform/port_owner.h"
#include "support/debug_fmt.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/settings.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <condition_variable>
#include <thread>

namespace tessaran::assistant {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The interval between readiness checks, as the texts count it.
constexpr std::chrono::seconds kReadyInterval{2};
constexpr int kReadyAttempts = 60;

// A value outside lo..hi gives the fallback; it is not clamped. std::stoi throws when there is no
// leading number or it overflows int, which also ends in the fallback, but it ignores text after
// the digits, so "90x" reads as 90.
int setting_int(std::string_view key, int fallback, int lo, int hi) {
  std::string v = settings::get(key, "");
  if (v.empty()) return fallback;
  try {
    int n = std::stoi(v);
    return n < lo || n > hi ? fallback : n;
  } catch (...) {
    return fallback;
  }
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + dbg_str(items[i]);
  return out + "]";
}

// Terminate and reap; failures are of no consequence here.
void end_child(process::Child& child) {
  child.terminate();
  child.wait();
}

}  // namespace

// The ring and the readers that fill it; shared with the reader threads.
struct Sidecar::Output {
  LogRing ring;
  std::mutex mutex;
  std::condition_variable idle;
  int readers = 0;

  void start_reader(std::shared_ptr<Output> self, process::OutputPipe pipe, std::string label) {
    if (!pipe.is_open()) return;
    {
      std::lock_guard lock(mutex);
      // Counted before the thread is spawned; if the thread did it, await_readers() could see zero
      // and return before any line was read.
      ++readers;
    }
    // std::function wants a copyable body: the pipe goes in behind a shared pointer.
    auto owned = std::make_shared<process::OutputPipe>(std::move(pipe));
    // The thread is detached and holds self, so ring, mutex and counter stay alive even when the
    // Sidecar is destroyed before the pipe ends.
    rt::spawn_thread("sidecar-" + label, [self = std::move(self), owned, label] {
      read_server_output(std::move(*owned), label, self->ring);
      std::lock_guard lock(self->mutex);
      --self->readers;
      self->idle.notify_all();
    }).detach();
  }
  // Returns when the last reader has finished or the limit has passed, without telling which. The
  // limit matters because a reader lasts as long as its pipe stays open.
  void await_readers(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    idle.wait_for(lock, limit, [&] { return readers == 0; });
  }
};

// The range keeps the cast to 16 bits lossless: a setting of 70000 gives 8787, where a bare cast
// would give 4464.
uint16_t sidecar_port() { return static_cast<uint16_t>(setting_int("sidecar_port", kSidecarPort, 1, 65535)); }

std::string sidecar_base_url() { return fmt::format("http://{}:{}", kSidecarHost, sidecar_port()); }

bool check_sidecar_health(std::chrono::milliseconds limit) {
  uint16_t port = sidecar_port();
  // Only a listener of this user is ours to trust (another user's server on the
  // port would see every prompt and screenshot).
  if (!ports::loopback_port_owned_by_this_user(port)) return false;
  http::Request req;
  req.method = "GET";
  req.url = sidecar_base_url() + kSidecarHealthPath;
  req.timeout = limit;
  req.connect_timeout = limit;
  auto result = http::send(req);
  auto* resp = result.value_if();
  return resp && resp->status >= 200 && resp->status <= 299;
}

// ---- output ring ----

void LogRing::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void LogRing::push(std::string_view line) {
  // The cut is made outside the lock and includes the label: after the 9 characters of "[stdout]
  // ", 291 remain for the line itself.
  std::string kept(utf8::first_chars(line, kSidecarLogLineChars));
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kSidecarLogCapacity) lines_.pop_front();
  lines_.push_back(std::move(kept));
}

std::string LogRing::recent(size_t n) const {
  std::lock_guard lock(mutex_);
  // With 120 lines and n = 40 this starts at index 80; the test keeps the unsigned subtraction
  // from wrapping when fewer than n lines are held.
  size_t from = lines_.size() > n ? lines_.size() - n : 0;
  std::string out;
  for (size_t i = from; i < lines_.size(); ++i) {
    if (i > from) out += '\n';
    out += lines_[i];
  }
  return out;
}

namespace {

// The bytes of a line that its stored form can show: 300 characters of at most
// four bytes each. The rest of a longer line is only checked and dropped.
constexpr size_t kLineKeptBytes = kSidecarLogLineChars * 4;

// One output line as its pieces arrive: the beginning kept, the rest dropped.
class LineInProgress {
 public:
  void add(std::string_view piece) {
    started_ = true;
    // kept_ never exceeds kLineKeptBytes (1200), so this cannot wrap. With 1000 bytes kept, a
    // piece of 500 adds 200 and sets cut_.
    const size_t room = kLineKeptBytes - kept_.size();
    if (piece.size() > room) cut_ = true;
    kept_.append(piece.substr(0, room));
  }
  bool started() const { return started_; }
  // The line's text (without the carriage return of a line feed), each byte that
  // is not UTF-8 shown as U+FFFD; then empty for the next line.
  std::string take(bool at_line_feed) {
    std::string text = utf8::lossy(kept_);
    // After a cut, the last kept byte is not the line's last, so a carriage return there is not
    // part of the line ending and stays.
    if (at_line_feed && !cut_ && !text.empty() && text.back() == '\r') text.pop_back();
    *this = LineInProgress{};
    return text;
  }

 private:
  std::string kept_;
  bool started_ = false, cut_ = false;
};

}  // namespace

void read_server_output(process::OutputPipe pipe, const std::string& label, LogRing& ring) {
  char buf[8192];
  LineInProgress line;
  const auto store = [&](bool at_line_feed) { ring.push(fmt::format("[{}] {}", label, line.take(at_line_feed))); };
  while (true) {
    const ptrdiff_t n = pipe.read(buf, sizeof buf);
    // A read failure drops the unfinished line, while the end of the stream stores it.
    if (n < 0) break;
    if (n == 0) {
      // The last line may end without a line feed.
      if (line.started()) store(false);
      break;
    }
    std::string_view data(buf, static_cast<size_t>(n));
    // Pieces need not match lines: "ab\ncd" stores "ab" and leaves "cd" in line until a later
    // piece brings its line feed.
    for (size_t nl; (nl = data.find('\n')) != std::string_view::npos; data.remove_prefix(nl + 1)) {
      line.add(data.substr(0, nl));
      store(true);
    }
    if (!data.empty()) line.add(data);
  }
  pipe.close();
}

// ---- program search ----

bool is_plausible_server_binary(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto size = fs::file_size(path, ec);
  // file_size returns the largest uintmax_t on failure, which would pass the size test, so ec is
  // checked first.
  return !ec && size >= kPlausibleServerBytes;
}

ServerSearchPlaces default_server_search_places() {
  ServerSearchPlaces p;
  p.exe_dir = process::executable_dir();
  p.system_programs = {"/usr/local/bin/llama-server", "/usr/bin/llama-server"};
  return p;
}

std::optional<fs::path> find_server_program(const ServerSearchPlaces& places) {
  if (places.exe_dir) {
    for (fs::path candidate : {*places.exe_dir / "binaries" / "llama-server", *places.exe_dir / "llama-server"}) {
      if (is_plausible_server_binary(candidate)) return candidate;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(candidate, ec)))
        TLOG_WARN(kSidecarTarget, "Ignoring suspicious llama-server at {} (too small — likely stub)",
                  candidate.string());
    }
  }
  for (const auto& candidate : places.system_programs)
    if (is_plausible_server_binary(candidate)) return candidate;
  if (places.search_path) {
    if (auto found = process::find_on_path("llama-server")) {
      if (is_plausible_server_binary(*found)) return *found;
      TLOG_WARN(kSidecarTarget, "`which llama-server` returned {} but size check failed", found->string());
    }
  }
  return std::nullopt;
}

// The answer only decides whether ensure() adds the flag; a failed or late probe logs a warning
// and the start goes on without it.
bool probe_jinja_support(const fs::path& program, std::chrono::milliseconds limit) {
  auto run = process::run_captured({program.string(), "--help"}, limit);
  if (!run.started) {
    TLOG_WARN(kSidecarTarget, "llama-server --help probe failed: {}", run.error);
    return false;
  }
  if (run.timed_out) {
    TLOG_WARN(kSidecarTarget, "llama-server --help probe failed: no answer within {}s", kHelpProbeLimit.count());
    return false;
  }
  std::string text = utf8::lossy(run.out) + utf8::lossy(run.err);
  return text.find("--jinja") != std::string::npos;
}

nlohmann::ordered_json sidecar_status_json(bool running) {
  nlohmann::ordered_json j;
  j["running"] = running;
  j["port"] = sidecar_port();
  j["modelLoaded"] = running;
  return j;
}

// ---- start and stop ----

Sidecar::Sidecar(SidecarTiming timing) : timing_(std::move(timing)), output_(std::make_shared<Output>()) {
  if (!timing_.ready_wait)
    timing_.ready_wait = [](const std::function<bool()>&) { std::this_thread::sleep_for(kReadyInterval); };
}

Sidecar::~Sidecar() { shutdown(); }

const LogRing& Sidecar::logs() const { return output_->ring; }

bool Sidecar::child_gone() {
  std::lock_guard lock(mutex_);
  return !child_ || child_->try_wait().has_value();
}

bool Sidecar::healthy() const { return check_sidecar_health(timing_.health_limit); }

std::optional<process::ProcessId> Sidecar::child_pid() const {
  std::lock_guard lock(mutex_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

// Takes mutex_ but not start_lock_, so it need not wait for a running start to finish. Emptying
// child_ is the signal to a start that is polling: its check finds no child and it gives up.
// mutex_ stays held until the child has been waited for.
bool Sidecar::end_held(const char* log_text) {
  std::lock_guard lock(mutex_);
  if (!child_) return false;
  end_child(*child_);
  TLOG_INFO(kSidecarTarget, "{}", log_text);
  child_.reset();
  return true;
}

void Sidecar::stop() { end_held("llama-server stopped"); }

void Sidecar::shutdown() { end_held("llama-server stopped (shutdown hook)"); }

Outcome<nlohmann::ordered_json> Sidecar::ensure() {
  using Result = Outcome<nlohmann::ordered_json>;
  // A second caller waits here for the whole first start, then meets the health check below, so a
  // start that succeeded is not repeated.
  std::lock_guard start_lock(start_lock_);
  if (healthy()) return sidecar_status_json(true);

  {
    std::lock_guard lock(mutex_);
    if (child_) {
      std::string error;
      auto status = child_->try_wait(&error);
      // Three cases: a child whose state cannot be read and one that runs without answering are
      // both ended; for one that has already exited, only the handle is dropped.
      if (!status && !error.empty()) {
        TLOG_WARN(kSidecarTarget, "try_wait on llama-server failed: {} — killing", error);
        end_child(*child_);
      } else if (status) {
        TLOG_INFO(kSidecarTarget, "Previous llama-server already exited: {}", process::Child::describe_status(*status));
      } else {
        TLOG_WARN(kSidecarTarget, "Killing unresponsive llama-server before restart");
        end_child(*child_);
      }
      child_.reset();
    }
  }
  std::this_thread::sleep_for(timing_.restart_pause);

  auto program = find_server_program(default_server_search_places());
  if (!program) return Result::failure("llama-server not found. Install llama.cpp and put llama-server on PATH");
  auto model = find_gguf_model();
  if (!model) return Result::failure(model.error());
  const fs::path& model_path = model.value();

  // Emptied before the spawn, because the failure texts below quote this ring as the new server's
  // output.
  output_->ring.clear();
  TLOG_INFO(kSidecarTarget, "Starting llama-server: binary={}, model={}", program->string(), model_path.string());
  bool jinja = probe_jinja_support(*program, timing_.help_probe_limit);
  TLOG_INFO(kSidecarTarget, "llama-server feature probe: --jinja supported = {}", jinja ? "true" : "false");
  auto mmproj = find_mmproj_file();

  std::vector<std::string> argv = {program->string(), "--model", model_path.string(), "--host", kSidecarHost,
                                   "--port", std::to_string(sidecar_port()), "--ctx-size", "4096",
                                   "--n-gpu-layers", "999"};
  if (jinja) argv.push_back("--jinja");
  if (mmproj) {
    argv.push_back("--mmproj");
    argv.push_back(mmproj->string());
    TLOG_INFO(kSidecarTarget, "Vision model found: {}", mmproj->string());
  } else {
    TLOG_INFO(kSidecarTarget, "No mmproj found — text-only mode");
  }
  TLOG_INFO(kSidecarTarget, "llama-server argv: {}", debug_list(argv));

  process::SpawnOptions opts;
  opts.argv = argv;
  opts.capture_stdout = opts.capture_stderr = true;
  auto child = process::Child::spawn(opts);
  if (!child) return Result::failure(fmt::format("Failed to start llama-server: {}", child.error()));
  // Both pipes need a reader from the start, since a full pipe would block the server in its
  // write. They are taken out before the child moves into child_.
  output_->start_reader(output_, child->take_output(), "stdout");
  output_->start_reader(output_, child->take_errors(), "stderr");
  {
    std::lock_guard lock(mutex_);
    child_ = child.take();
  }

  // A positive ready_attempts wins over the setting. A setting of 5 gives 5 checks; 90 is out of
  // range and gives 60.
  const int attempts = timing_.ready_attempts > 0
                           ? timing_.ready_attempts
                           : setting_int("sidecar_ready_attempts", kReadyAttempts, 1, kReadyAttempts);
  const std::string argv_text = join(argv, " ");
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    timing_.ready_wait([this] { return child_gone() || healthy(); });
    // Health is asked before the child's state, so a server of this user that answers on the port
    // counts as success even if the child has gone.
    if (healthy()) {
      TLOG_INFO(kSidecarTarget, "llama-server ready after ~{}s", attempt * kReadyInterval.count());
      return sidecar_status_json(true);
    }
    std::optional<std::string> exit_text;
    {
      std::lock_guard lock(mutex_);
      // Within this loop child_ is empty only when stop() or shutdown() has ended it.
      if (!child_) {
        exit_text = "unknown (process handle missing)";
      } else {
        std::string error;
        auto status = child_->try_wait(&error);
        if (status) {
          exit_text = process::Child::describe_status(*status);
          child_.reset();
        } else if (!error.empty()) {
          exit_text = fmt::format("unknown ({})", error);
          child_.reset();
        }
      }
    }
    if (!exit_text) continue;
    // The exit can be noticed before the readers have stored the last lines, which may hold the
    // reason for it. mutex_ is not held during this wait.
    output_->await_readers(timing_.last_lines_limit);
    std::string logs = output_->ring.recent(40);
    if (!logs.empty())
      return Result::failure(fmt::format("llama-server exited before ready: {}\nargv: {}\nRecent logs:\n{}",
                                         *exit_text, argv_text, logs));
    return Result::failure(fmt::format(
        "llama-server exited before ready: {}\n(No stderr captured — usually means argv parse failure.)\nargv: {}",
        *exit_text, argv_text));
  }
  // Counted, not measured: 60 checks give 120 s. child_ stays held after this failure, so the next
  // ensure() can find it healthy or end it.
  const auto waited = attempts * kReadyInterval.count();
  std::string logs = output_->ring.recent(24);
  if (!logs.empty())
    return Result::failure(
        fmt::format("llama-server started but not responding after {}s\nRecent logs:\n{}", waited, logs));
  return Result::failure(fmt::format("llama-server started but not responding after {}s", waited));
}

}  // namespace tessaran::assistant
