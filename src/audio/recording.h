// The recording's lifecycle: start, stop, force-stop, pause, resume, status, the
// elapsed-time task, the recognition worker and the cloud transcript forwarder.
// One recording at a time per process (the `active_recording` slot).
#pragma once

#include "audio/backend.h"
#include "audio/asr_worker.h"
#include "audio/capture.h"
#include "audio/recognizer_seam.h"
#include "state.h"
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tessaran::audio {

inline constexpr const char* kCommandsTarget = "tessaran_desktop_lib::commands::audio_commands";
inline constexpr auto kElapsedInterval = std::chrono::milliseconds(500);

struct StartOptions {
  std::string session_id;
  std::string mode;
  std::optional<uint64_t> device_index;
  bool capture_system = false;
  std::optional<std::string> translation_language;
  std::optional<std::string> session_mode;
};

// Error text, or nothing once the recording runs.
std::optional<std::string> start_recording(const std::shared_ptr<AppState>& state,
                                           const std::shared_ptr<AppHandle>& app, const StartOptions& options);
// RecordingPaths, or "Not recording".
Outcome<nlohmann::ordered_json> stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app);
void force_stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app);
std::optional<std::string> pause_recording(const std::shared_ptr<AppState>& state);
std::optional<std::string> resume_recording(const std::shared_ptr<AppState>& state);
nlohmann::ordered_json recording_status_json(const AppState& state);
nlohmann::ordered_json list_audio_devices(AudioBackend& backend);

// Folder of the WAV files: app_folders::recordings_folder().
std::filesystem::path recordings_dir();

// One elapsed-time interval: counted whole unless paused at its end.
struct ElapsedClock {
  using time_point = std::chrono::steady_clock::time_point;
  explicit ElapsedClock(time_point start) : last(start) {}
  uint64_t tick(time_point now, bool paused);
  uint64_t elapsed_ms = 0;
  time_point last;
};

// The cloud transcript forwarder: every CloudEvent becomes `stt-transcript` or
// `cloud-stt-status`, until the channel is closed and drained.
void forward_cloud_events(AppHandle& app, Receiver<CloudEvent>& events);

}  // namespace tessaran::audio
