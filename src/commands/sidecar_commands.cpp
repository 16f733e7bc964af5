#include "commands/sidecar_commands.h"

#include "assistant/model_files.h"
#include "assistant/socket_owner.h"
#include "assistant/sse.h"
#include "commands/registry.h"
#include "net/http.h"
#include "support/app_handle.h"
#include "support/debug_fmt.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/settings.h"
#include "support/url.h"
#include "support/utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

namespace tessaran {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kRestartPause = 400ms;
constexpr auto kReadyInterval = 2s;
constexpr auto kLastLinesPause = 500ms;
constexpr auto kHealthLimit = 3s;
constexpr auto kHelpProbeLimit = 10s;
constexpr int kReadyAttempts = 60;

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

// 60, unless the setting "sidecar_ready_attempts" scales it down (tests).
int ready_attempts() { return setting_int("sidecar_ready_attempts", kReadyAttempts, 1, kReadyAttempts); }

struct LogRing {
  std::mutex mutex;
  std::deque<std::string> lines;
};

LogRing& log_ring() {
  static LogRing* r = new LogRing();
  return *r;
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

uint16_t sidecar_port() { return static_cast<uint16_t>(setting_int("sidecar_port", kSidecarPort, 1, 65535)); }

std::string sidecar_base_url() { return fmt::format("http://{}:{}", kSidecarHost, sidecar_port()); }

SidecarSlot& sidecar_process() {
  static SidecarSlot* slot = new SidecarSlot();
  return *slot;
}

std::mutex& sidecar_start_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

void shutdown_sidecar() {
  auto& slot = sidecar_process();
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return;
  end_child(*slot.child);
  TLOG_INFO(kSidecarTarget, "llama-server stopped (shutdown hook)");
  slot.child.reset();
}

// ---- output ring ----

void clear_sidecar_logs() {
  auto& r = log_ring();
  std::lock_guard lock(r.mutex);
  r.lines.clear();
}

void push_sidecar_log_line(std::string_view line) {
  std::string kept(utf8::first_chars(line, kSidecarLogLineChars));
  auto& r = log_ring();
  std::lock_guard lock(r.mutex);
  if (r.lines.size() >= kSidecarLogCapacity) r.lines.pop_front();
  r.lines.push_back(std::move(kept));
}

std::string recent_sidecar_logs(size_t n) {
  auto& r = log_ring();
  std::lock_guard lock(r.mutex);
  size_t from = r.lines.size() > n ? r.lines.size() - n : 0;
  std::string out;
  for (size_t i = from; i < r.lines.size(); ++i) {
    if (i > from) out += '\n';
    out += r.lines[i];
  }
  return out;
}

void read_sidecar_output(int fd, const std::string& label) {
  char buf[8192];
  std::string pending;
  bool going = true;
  while (going) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = nl + 1;
      if (!utf8::valid(line)) {
        going = false;
        break;
      }
      push_sidecar_log_line(fmt::format("[{}] {}", label, line));
    }
    pending.erase(0, start);
  }
  ::close(fd);
}

void spawn_sidecar_log_reader(int fd, std::string label) {
  if (fd < 0) return;
  rt::spawn_thread("sidecar-" + label, [fd, label] { read_sidecar_output(fd, label); }).detach();
}

// ---- health ----

bool check_sidecar_health() {
  uint16_t port = sidecar_port();
  // Only a listener of this user is ours to trust (another user's server on the
  // port would see every prompt and screenshot).
  if (!assistant::loopback_port_owned_by(port, ::geteuid())) return false;
  http::Request req;
  req.method = "GET";
  req.url = sidecar_base_url() + kSidecarHealthPath;
  req.timeout = kHealthLimit;
  req.connect_timeout = kHealthLimit;
  auto result = http::send(req);
  auto* resp = std::get_if<http::Response>(&result);
  return resp && resp->status >= 200 && resp->status <= 299;
}

nlohmann::ordered_json sidecar_status_json(bool running) {
  nlohmann::ordered_json j;
  j["running"] = running;
  j["port"] = sidecar_port();
  j["modelLoaded"] = running;
  return j;
}

// ---- program search ----

bool is_plausible_server_binary(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= kPlausibleServerBytes;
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

bool probe_jinja_support(const fs::path& program) {
  auto run = process::run_captured({program.string(), "--help"}, kHelpProbeLimit);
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

// ---- start and stop ----

std::variant<nlohmann::ordered_json, std::string> ensure_gemma_sidecar() {
  std::lock_guard start_lock(sidecar_start_lock());
  if (check_sidecar_health()) return sidecar_status_json(true);

  {
    auto& slot = sidecar_process();
    std::lock_guard lock(slot.mutex);
    if (slot.child) {
      std::string error;
      auto status = slot.child->try_wait(&error);
      if (!status && !error.empty()) {
        TLOG_WARN(kSidecarTarget, "try_wait on llama-server failed: {} — killing", error);
        end_child(*slot.child);
      } else if (status) {
        TLOG_INFO(kSidecarTarget, "Previous llama-server already exited: {}", process::Child::describe_status(*status));
      } else {
        TLOG_WARN(kSidecarTarget, "Killing unresponsive llama-server before restart");
        end_child(*slot.child);
      }
      slot.child.reset();
    }
  }
  std::this_thread::sleep_for(kRestartPause);

  auto program = find_server_program(default_server_search_places());
  if (!program) return std::string("llama-server not found. Install llama.cpp and put llama-server on PATH");
  auto model = assistant::find_gguf_model();
  if (auto* e = std::get_if<std::string>(&model)) return *e;
  const fs::path& model_path = std::get<fs::path>(model);

  clear_sidecar_logs();
  TLOG_INFO(kSidecarTarget, "Starting llama-server: binary={}, model={}", program->string(), model_path.string());
  bool jinja = probe_jinja_support(*program);
  TLOG_INFO(kSidecarTarget, "llama-server feature probe: --jinja supported = {}", jinja ? "true" : "false");
  auto mmproj = assistant::find_mmproj_file();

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
  std::string spawn_error;
  auto child = process::Child::spawn(opts, &spawn_error);
  if (!child) return fmt::format("Failed to start llama-server: {}", spawn_error);
  spawn_sidecar_log_reader(child->take_stdout_fd(), "stdout");
  spawn_sidecar_log_reader(child->take_stderr_fd(), "stderr");
  {
    auto& slot = sidecar_process();
    std::lock_guard lock(slot.mutex);
    slot.child = std::move(*child);
  }

  const int attempts = ready_attempts();
  const std::string argv_text = join(argv, " ");
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    std::this_thread::sleep_for(kReadyInterval);
    if (check_sidecar_health()) {
      TLOG_INFO(kSidecarTarget, "llama-server ready after ~{}s", attempt * 2);
      return sidecar_status_json(true);
    }
    std::optional<std::string> exit_text;
    {
      auto& slot = sidecar_process();
      std::lock_guard lock(slot.mutex);
      if (!slot.child) {
        exit_text = "unknown (process handle missing)";
      } else {
        std::string error;
        auto status = slot.child->try_wait(&error);
        if (status) {
          exit_text = process::Child::describe_status(*status);
          slot.child.reset();
        } else if (!error.empty()) {
          exit_text = fmt::format("unknown ({})", error);
          slot.child.reset();
        }
      }
    }
    if (!exit_text) continue;
    std::this_thread::sleep_for(kLastLinesPause);
    std::string logs = recent_sidecar_logs(40);
    if (!logs.empty())
      return fmt::format("llama-server exited before ready: {}\nargv: {}\nRecent logs:\n{}", *exit_text, argv_text,
                         logs);
    return fmt::format(
        "llama-server exited before ready: {}\n(No stderr captured — usually means argv parse failure.)\nargv: {}",
        *exit_text, argv_text);
  }
  std::string logs = recent_sidecar_logs(24);
  if (!logs.empty())
    return fmt::format("llama-server started but not responding after {}s\nRecent logs:\n{}", attempts * 2, logs);
  return fmt::format("llama-server started but not responding after {}s", attempts * 2);
}

void stop_gemma_sidecar() {
  auto& slot = sidecar_process();
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return;
  end_child(*slot.child);
  TLOG_INFO(kSidecarTarget, "llama-server stopped");
  slot.child.reset();
}

// ---- requests ----

namespace {

constexpr auto kRequestLimit = 120s;
constexpr auto kStreamLimit = 300s;
constexpr size_t kErrorBodyBytes = 300;
constexpr size_t kParseErrorBodyBytes = 200;
// Enough of an error body for its 300-byte cut.
constexpr size_t kErrorBodyKeep = 64 * 1024;

std::string status_text(long status) {
  auto reason = http::reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

// The request address, or the refusal of a path that could leave it.
std::variant<std::string, std::string> request_url(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find_first_of("\r\n") != std::string::npos)
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  "Invalid path: it must start with \"/\" and hold no line break");
  std::string address = sidecar_base_url() + path;
  auto parsed = url::parse(address);
  auto* u = std::get_if<url::Url>(&parsed);
  if (!u || u->host != kSidecarHost || u->port_or_default() != sidecar_port())
    return std::variant<std::string, std::string>(std::in_place_index<1>, "Invalid path: " + path);
  return std::variant<std::string, std::string>(std::in_place_index<0>, address);
}

http::Request post_json(std::string address, std::string body, std::chrono::seconds limit) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(address);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.timeout = limit;
  // The whole-exchange bound is the limit; a model may think for long between pieces.
  req.stall_limit = limit;
  req.redirects = http::Redirects::None;
  return req;
}

void emit_ordered(CommandContext& c, std::string_view event, const nlohmann::ordered_json& payload) {
  if (c.app) c.app->emit_json(event, payload.dump());
}

Reply gemma_sidecar_request(CommandContext& c) {
  std::string path = c.args.get<std::string>("path");
  nlohmann::json body = c.args.value("body");
  auto address = request_url(path);
  if (address.index() == 1) return Reply::err(std::get<1>(address));

  bool got_head = false;
  long status = 0;
  std::string text;
  auto result = http::stream(
      post_json(std::get<0>(address), body.dump(), kRequestLimit),
      [&](const http::Response& head) {
        got_head = true;
        status = head.status;
        return true;
      },
      [&](std::string_view piece) {
        text.append(piece);
        return true;
      });
  if (auto* e = std::get_if<http::Error>(&result)) {
    if (!got_head) return Reply::err(fmt::format("llama-server request failed: {}", e->message));
    return Reply::err(fmt::format("Failed to read response: {}", e->message));
  }
  text = utf8::lossy(text);
  if (status < 200 || status > 299)
    return Reply::err(fmt::format("llama-server returned {}: {}", status_text(status),
                                  utf8::cut(text, kErrorBodyBytes)));
  try {
    return Reply::ok_raw(nlohmann::ordered_json::parse(text).dump());
  } catch (const nlohmann::json::parse_error& e) {
    return Reply::err(fmt::format("Failed to parse JSON: {} — body: {}", e.what(),
                                  utf8::cut(text, kParseErrorBodyBytes)));
  }
}

Reply gemma_sidecar_stream_request(CommandContext& c) {
  std::string stream_id = c.args.get<std::string>("streamId");
  std::string path = c.args.get<std::string>("path");
  nlohmann::json body = c.args.value("body");
  if (body.is_null()) body = nlohmann::json::object();
  if (!body.is_object()) return Reply::err("Invalid body: a stream request body must be a JSON object or null");
  body["stream"] = true;
  auto address = request_url(path);
  if (address.index() == 1) return Reply::err(std::get<1>(address));

  auto done_payload = [&](const std::optional<std::string>& error) {
    nlohmann::ordered_json j;
    j["streamId"] = stream_id;
    if (error) j["error"] = *error;
    return j;
  };

  bool got_head = false, done = false;
  long status = 0;
  std::string error_body;
  assistant::LineSplitter lines;
  auto result = http::stream(
      post_json(std::get<0>(address), body.dump(), kStreamLimit),
      [&](const http::Response& head) {
        got_head = true;
        status = head.status;
        return true;
      },
      [&](std::string_view piece) {
        if (status < 200 || status > 299) {
          if (error_body.size() < kErrorBodyKeep) error_body.append(piece.substr(0, kErrorBodyKeep - error_body.size()));
          return true;
        }
        lines.feed(piece);
        while (auto line = lines.next()) {
          auto parsed = assistant::parse_sse_line(*line);
          if (parsed.kind == assistant::SseLine::Done) {
            done = true;
            return false;
          }
          if (parsed.kind == assistant::SseLine::Delta) {
            nlohmann::ordered_json j;
            j["streamId"] = stream_id;
            j["delta"] = parsed.delta;
            emit_ordered(c, "gemma-stream-delta", j);
          }
        }
        return true;
      });
  auto* error = std::get_if<http::Error>(&result);
  if (!got_head) {
    return Reply::err(fmt::format("llama-server stream request failed: {}", error ? error->message : "no response"));
  }
  if (status < 200 || status > 299) {
    // A body that could not be read whole is taken as empty.
    std::string text = error ? std::string() : utf8::lossy(error_body);
    std::string message =
        fmt::format("llama-server returned {}: {}", status_text(status), utf8::cut(text, kErrorBodyBytes));
    emit_ordered(c, "gemma-stream-done", done_payload(message));
    return Reply::err(message);
  }
  if (!done && error) {
    std::string message = fmt::format("SSE read error: {}", error->message);
    emit_ordered(c, "gemma-stream-done", done_payload(message));
    return Reply::err(message);
  }
  emit_ordered(c, "gemma-stream-done", done_payload(std::nullopt));
  return Reply::ok();
}

}  // namespace

void register_sidecar_commands(CommandTable& t) {
  t.add("ensure_gemma_sidecar", [](CommandContext&) {
    auto result = ensure_gemma_sidecar();
    if (auto* e = std::get_if<std::string>(&result)) return Reply::err(*e);
    return Reply::ok_raw(std::get<0>(result).dump());
  });
  t.add("gemma_sidecar_status",
        [](CommandContext&) { return Reply::ok_raw(sidecar_status_json(check_sidecar_health()).dump()); });
  t.add("stop_gemma_sidecar", [](CommandContext&) {
    stop_gemma_sidecar();
    return Reply::ok();
  });
  t.add("gemma_sidecar_request", gemma_sidecar_request);
  t.add("gemma_sidecar_stream_request", gemma_sidecar_stream_request);
}

}  // namespace tessaran
