// The local language-model server as a child process: the search for its
// program, the probe of its options, its start and stop, its health, and a ring
// of its recent output lines.
#pragma once

#include "platform/process.h"
#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::assistant {

inline constexpr const char* kSidecarTarget = "tessaran_desktop_lib::commands::sidecar_commands";
inline constexpr const char* kSidecarHost = "127.0.0.1";
inline constexpr uint16_t kSidecarPort = 8787;
inline constexpr const char* kSidecarHealthPath = "/health";
inline constexpr size_t kSidecarLogCapacity = 120;
inline constexpr size_t kSidecarLogLineChars = 300;
inline constexpr uint64_t kPlausibleServerBytes = 1'000'000;

// 8787, unless the setting "sidecar_port" moves it (parallel tests).
uint16_t sidecar_port();
// "http://127.0.0.1:" + port.
std::string sidecar_base_url();

// One GET /health within `limit`: healthy on 2xx, from a listener of this user.
bool check_sidecar_health(std::chrono::milliseconds limit = std::chrono::seconds(3));

// The server's recent output lines ("[stdout] ..." / "[stderr] ..."): the last
// 120, each cut to 300 characters.
class LogRing {
 public:
  void clear();
  void push(std::string_view line);
  std::string recent(size_t n) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// One reader of a server pipe: runs until the end of the stream or a read
// failure, then closes the pipe. Bytes that are not UTF-8 are stored as U+FFFD.
void read_server_output(process::OutputPipe pipe, const std::string& label, LogRing& ring);

// An existing regular file of at least 1,000,000 bytes.
bool is_plausible_server_binary(const std::filesystem::path& path);

struct ServerSearchPlaces {
  std::optional<std::filesystem::path> exe_dir;
  std::vector<std::filesystem::path> system_programs;  // passed over silently
  bool search_path = true;
};
// Beside the executable ("binaries/llama-server", "llama-server"), the system's
// program folders, then PATH.
ServerSearchPlaces default_server_search_places();
std::optional<std::filesystem::path> find_server_program(const ServerSearchPlaces& places);

// Whether "<program> --help" mentions "--jinja"; false after `limit` (the log
// line names the program's own limit).
inline constexpr std::chrono::seconds kHelpProbeLimit{10};
bool probe_jinja_support(const std::filesystem::path& program, std::chrono::milliseconds limit = kHelpProbeLimit);

// The waits of a start.
struct SidecarTiming {
  std::chrono::milliseconds restart_pause{400};
  // Before each readiness check: 2 s. It is told whether the server answers or
  // the child is gone, so that a test can wait for that instead of the time;
  // the texts count 2 s a check either way.
  std::function<void(const std::function<bool()>& settled)> ready_wait;
  // 60, unless the setting "sidecar_ready_attempts" scales it down.
  int ready_attempts = 0;
  // After an early exit, for the output readers to reach the end of the output.
  std::chrono::milliseconds last_lines_limit{500};
  std::chrono::milliseconds health_limit{3000};
  std::chrono::milliseconds help_probe_limit = kHelpProbeLimit;
};

// SidecarStatus {running, port, modelLoaded}.
nlohmann::ordered_json sidecar_status_json(bool running);

// The server this program started, if any. Starts are one at a time; a stop
// during a start makes the start fail.
class Sidecar {
 public:
  explicit Sidecar(SidecarTiming timing = {});
  // Ends the held child, as shutdown() does.
  ~Sidecar();
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // A healthy server (ours or another of this user's), else a new one once it
  // answers; the status, or the text of what went wrong.
  Outcome<nlohmann::ordered_json> ensure();
  // Ends the held child, if any.
  void stop();
  // The same for the program's exit (logged as the shutdown hook).
  void shutdown();
  bool healthy() const;

  // The held child's process id (tests).
  std::optional<process::ProcessId> child_pid() const;
  const LogRing& logs() const;

 private:
  struct Output;
  bool end_held(const char* log_text);
  // No child held, or the held one has ended.
  bool child_gone();

  SidecarTiming timing_;
  std::mutex start_lock_;  // taken before mutex_
  mutable std::mutex mutex_;
  std::optional<process::Child> child_;
  std::shared_ptr<Output> output_;
};

}  // namespace tessaran::assistant
