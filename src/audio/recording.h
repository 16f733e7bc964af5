// The recording's lifecycle: start, stop, force-stop, pause, resume, status, the
// elapsed-time task, the recognition worker and the cloud transcript forwarder.
// One recording at a time per Recorder (the program's state holds one).
#pragma once

#include "audio/backend.h"
#include "audio/asr_worker.h"
#include "audio/capture.h"
#include "audio/cloud_seam.h"
#include "audio/recognizer_seam.h"
#include "state.h"
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaran::audio {

inline constexpr const char* kCommandsTarget = "tessaran_desktop_lib::commands::audio_commands";
inline constexpr auto kElapsedInterval = std::chrono::milliseconds(500);

// To the page: the sound server has sent nothing for a while ({"stalled": true}),
// or sends again ({"stalled": false}).
inline constexpr const char* kStalledEvent = "recording-stalled";

// The recording's waits: the cloud stream's opening, the elapsed-time events, the
// recognition worker's polls, and the silence of the sound server after which the
// page is told (checked at each elapsed-time event).
struct RecordingBounds {
  std::chrono::milliseconds cloud_connect_timeout = kCloudConnectTimeout;
  std::chrono::milliseconds elapsed_interval = kElapsedInterval;
  std::chrono::milliseconds asr_poll_interval = kAsrPollInterval;
  std::chrono::milliseconds stall_after{3000};
};

// What a Recorder records with.
struct RecorderParts {
  std::shared_ptr<AudioBackend> backend;
  LiveRecognizers recognizers;
  ConnectCloudStream connect_cloud;  // none: a cloud-mode start falls back to on-device
  RecordingBounds bounds;
};

struct ActiveRecording;

// The recording slot: at most one recording, and the generation that ends the
// workers and timers of an older one.
class Recorder {
 public:
  explicit Recorder(RecorderParts parts);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  const RecorderParts& parts() const { return parts_; }
  AudioBackend& backend() const { return *parts_.backend; }

  // "Already recording" while a recording runs or another start sets one up.
  std::optional<std::string> reserve();
  void release_reservation();
  // Fills the reserved slot.
  void install(std::unique_ptr<ActiveRecording> recording);
  // Empties the slot: the recording, if any.
  std::unique_ptr<ActiveRecording> take();
  bool has_recording();
  // "Not recording" without a recording.
  std::optional<std::string> set_paused(bool paused);

  uint64_t next_generation() { return ++generation_; }
  bool is_current(uint64_t generation) const { return generation_.load() == generation; }

 private:
  RecorderParts parts_;
  std::mutex mutex_;
  bool reserved_ = false;
  std::unique_ptr<ActiveRecording> recording_;
  std::atomic<uint64_t> generation_{0};
};

struct StartOptions {
  std::string session_id;
  std::string mode;
  std::optional<uint64_t> device_index;
  bool capture_system = false;
  std::optional<std::string> translation_language;
  std::optional<std::string> session_mode;
};

// The state's recorder does the work. Error text, or nothing once the recording runs.
std::optional<std::string> start_recording(const std::shared_ptr<AppState>& state,
                                           const std::shared_ptr<AppHandle>& app, const StartOptions& options);
// RecordingPaths, or "Not recording".
Outcome<nlohmann::ordered_json> stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app);
// The session whose recording it stopped, if any.
std::optional<std::string> force_stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app);
// At the program's end: a recording still running is stopped and its files are
// finalised, without events; its journal entry stays, so the next start caches it.
// Every recording not yet cached is logged, once, as left for the next start.
void finish_recording_at_exit(AppState& state);
std::optional<std::string> pause_recording(const std::shared_ptr<AppState>& state);
std::optional<std::string> resume_recording(const std::shared_ptr<AppState>& state);
nlohmann::ordered_json recording_status_json(const AppState& state);
nlohmann::ordered_json list_audio_devices(AudioBackend& backend);
// The program's recorder: PulseAudio, the given recognisers and cloud connection.
std::shared_ptr<Recorder> make_recorder(LiveRecognizers recognizers, ConnectCloudStream connect_cloud);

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
