// The local language-model server: its child process, the search for its
// program, its output ring, and the requests forwarded to it.
#pragma once

#include "platform/process.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaran {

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

struct SidecarSlot {
  std::mutex mutex;
  std::optional<process::Child> child;
};

// The process-wide slot, created on first use.
SidecarSlot& sidecar_process();
// Held by a start from its first step to its reply; taken before the slot.
std::mutex& sidecar_start_lock();

// Ends the held child, if any: terminate, wait, log, empty the slot. Blocks on
// the slot's lock, so it must not run on a runtime worker.
void shutdown_sidecar();

// The server's recent output lines ("[stdout] ..." / "[stderr] ...").
void clear_sidecar_logs();
void push_sidecar_log_line(std::string_view line);
std::string recent_sidecar_logs(size_t n);
// One reader of a server pipe: runs until the end of the stream, a read failure
// or a line that is not UTF-8, then closes the descriptor.
void read_sidecar_output(int fd, const std::string& label);
void spawn_sidecar_log_reader(int fd, std::string label);

// One GET /health with a 3 s bound: healthy on 2xx, from a listener of this user.
bool check_sidecar_health();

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

// Whether "<program> --help" mentions "--jinja"; false after 10 s.
bool probe_jinja_support(const std::filesystem::path& program);

// SidecarStatus {running, port, modelLoaded}.
nlohmann::ordered_json sidecar_status_json(bool running);

// The bodies of ensure_gemma_sidecar and stop_gemma_sidecar.
std::variant<nlohmann::ordered_json, std::string> ensure_gemma_sidecar();
void stop_gemma_sidecar();

}  // namespace tessaran
