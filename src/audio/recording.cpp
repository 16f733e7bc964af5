#include "audio/recording.h"

#include "audio/asr_worker.h"
#include "audio/backend.h"
#include "audio/system_capture.h"
#include "audio/trace.h"
#include "audio/transcript.h"
#include "platform/app_folders.h"
#include "support/debug_fmt.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/runtime.h"
#include "support/session_id.h"
#include "support/utf8.h"

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

namespace tessaran::audio {

namespace fs = std::filesystem;

namespace {

struct ActiveRecording {
  std::unique_ptr<InputStream> stream;
  std::shared_ptr<MicPipeline> mic;  // for the resampler's tail at the stop
  SharedFlag paused;
  SharedFiles files;
  std::unique_ptr<SystemCaptureHandle> system_capture;
  SharedCloud cloud;
  bool capture_system = false;
};

// `reserved` holds the slot for a start that is still setting up.
struct Slot {
  std::mutex mutex;
  bool reserved = false;
  std::unique_ptr<ActiveRecording> recording;
};

Slot& active_recording() {
  static Slot* slot = new Slot();
  return *slot;
}

// Bumped by every start: workers and timers of an older recording end.
std::atomic<uint64_t>& recording_generation() {
  static std::atomic<uint64_t> g{0};
  return g;
}

// The search goes on after each replacement, so a secret found inside "[redacted]"
// itself is replaced once per place.
std::string scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  constexpr std::string_view kRedacted = "[redacted]";
  for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += kRedacted.size())
    text.replace(pos, secret.size(), kRedacted);
  return text;
}

void finalize_files(RecordingFiles& f) {
  for (auto* w : {&f.mic_writer, &f.system_writer, &f.mix_writer})
    if (auto taken = std::move(*w)) taken->finalize();
}

nlohmann::ordered_json finalize_recording(RecordingFiles& f, bool wrote_system) {
  finalize_files(f);
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
  };
  nlohmann::ordered_json j;
  j["micPath"] = utf8::lossy(f.mic_path.string());
  j["systemPath"] = wrote_system && exists(f.system_path) ? nlohmann::ordered_json(utf8::lossy(f.system_path.string()))
                                                          : nlohmann::ordered_json(nullptr);
  j["mixedPath"] = wrote_system && exists(f.mix_path) ? nlohmann::ordered_json(utf8::lossy(f.mix_path.string()))
                                                      : nlohmann::ordered_json(nullptr);
  return j;
}

void clear_status(AppState& state) {
  auto lock = state.recording_status->lock();
  auto& s = *lock;
  s.is_recording = false;
  s.is_paused = false;
  s.session_id.reset();
}

// Stops the capture side: microphone, system audio, cloud stream.
void stop_capture(ActiveRecording& rec) {
  rec.stream.reset();
  rec.system_capture.reset();
  // With both sources stopped, the microphone's last frames still mix with the
  // system audio's.
  if (rec.mic) {
    std::vector<float> tail;
    {
      auto lock = rec.mic->resampler->lock();
      if (*lock) tail = (*lock)->flush();
    }
    if (!tail.empty()) process_mic_chunk(*rec.mic, tail);
    rec.mic.reset();
  }
  if (rec.cloud) {
    auto lock = rec.cloud->lock();
    lock->stop();
  }
}

float rms32(const std::vector<float>& s) {
  float sum = 0;
  for (float x : s) sum += x * x;
  return std::sqrt(sum / float(s.size()));
}

void flush_recognizer(AppHandle& app, bool translation_mode, bool cloud_active) {
  auto recs = live_recognizers();
  if (translation_mode) {
    if (!recs.translation) return;
    auto& r = *recs.translation;
    auto guard = r.lock();
    std::optional<LanguageSplit> result;
    if (r.live_buffer().size() > kLevelWindow && r.loaded()) {
      auto copy = r.live_buffer();
      if (rms32(copy) >= 0.001f) {
        auto decoded = r.decode(copy);
        if (decoded) {
          std::string trimmed(utf8::trim(decoded.value()));
          result = recs.parse_language_tags ? recs.parse_language_tags(trimmed) : LanguageSplit{trimmed, {}};
        }
      }
    }
    r.reset_live();
    if (result && !result->text.empty())
      emit_ordered(app, "stt-transcript", transcript_json("final", result->text, "translation_ondevice", result->language));
  } else {
    if (!recs.local) return;
    auto& r = *recs.local;
    auto guard = r.lock();
    std::string text;
    if (r.live_buffer().size() > kLevelWindow && r.loaded()) {
      auto copy = r.live_buffer();
      if (rms32(copy) >= 0.001f) {
        auto recognized = r.recognize_samples(copy);
        if (recognized) text = recognized.value();
      }
    }
    r.reset_live();
    if (!text.empty())
      emit_ordered(app, "stt-transcript", transcript_json("final", text, cloud_active ? "ondevice_backup" : "ondevice"));
  }
}

bool still_current(AppState& state, uint64_t generation) {
  auto lock = state.recording_status->lock();
  return lock->is_recording && recording_generation().load() == generation;
}

void schedule_elapsed_tick(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, uint64_t generation,
                           std::shared_ptr<ElapsedClock> clock) {
  auto timer = std::make_shared<boost::asio::steady_timer>(rt::io(), kElapsedInterval);
  timer->async_wait([timer, app, state, generation, clock](const boost::system::error_code& ec) {
    if (ec) return;
    auto now = std::chrono::steady_clock::now();
    bool paused;
    {
      auto lock = state->recording_status->lock();
      const auto& s = *lock;
      if (!s.is_recording || recording_generation().load() != generation) return;
      paused = s.is_paused;
    }
    app->emit("recording-elapsed", clock->tick(now, paused));
    schedule_elapsed_tick(app, state, generation, clock);
  });
}

void run_elapsed_timer(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, uint64_t generation) {
  schedule_elapsed_tick(std::move(app), std::move(state), generation,
                        std::make_shared<ElapsedClock>(std::chrono::steady_clock::now()));
}

// Opens the cloud stream, bounded in time; the fallback event on failure. The
// stream's events reach the page only once it opened in time: a connection that
// opens later finds nobody listening, and its parts, never taken, close it.
SharedCloud connect_cloud(AppState& state, const std::shared_ptr<AppHandle>& app, const std::string& session_id,
                          const std::string& token) {
  auto [events_tx, events_rx] = make_channel<CloudEvent>(kCloudEventsCapacity);

  const std::string base = websocket_base_url(api_base_url(state));
  auto connect = connect_cloud_stream_fn();
  std::optional<Outcome<CloudStreamParts>> result;
  if (!connect) {
    result = Outcome<CloudStreamParts>::failure("Cloud speech stream is not available");
  } else {
    auto [done_tx, done_rx] = make_oneshot<Outcome<CloudStreamParts>>();
    rt::spawn_blocking([connect, base, session_id, token, events = events_tx, done = done_tx]() mutable {
      auto r = connect(base, session_id, token, std::move(events));
      done.try_send(std::move(r));  // after a time-out nobody listens: the parts close the stream
    });
    done_tx.reset();
    result = done_rx.recv_for(cloud_connect_timeout());
    if (!result) result = Outcome<CloudStreamParts>::failure("connection timed out");
  }
  events_tx.reset();

  if (!result->ok()) {
    const std::string e = scrub(result->error(), token);
    TLOG_WARN(kCommandsTarget, "Cloud STT connection failed: {}. Falling back to on-device.", e);
    nlohmann::ordered_json status;
    status["event"] = "fallback";
    status["message"] = utf8::lossy(e);
    emit_ordered(*app, "cloud-stt-status", status);
    return nullptr;
  }
  TLOG_INFO(kCommandsTarget, "Cloud STT connected for session {}", session_id);
  auto rx = std::make_shared<Receiver<CloudEvent>>(std::move(events_rx));
  rt::spawn_blocking([app, rx] { forward_cloud_events(*app, *rx); });
  auto parts = result->take();
  CloudStreamControl control;
  control.seq = parts.seq ? parts.seq : std::make_shared<std::atomic<uint32_t>>(0);
  control.audio_tx = std::move(parts.audio_tx);
  control.stop_tx = std::move(parts.stop_tx);
  return std::make_shared<Locked<CloudStreamControl>>(std::move(control));
}

// Releases a reservation that never became a recording.
struct Reservation {
  bool held = true;
  ~Reservation() {
    if (!held) return;
    std::lock_guard lock(active_recording().mutex);
    active_recording().reserved = false;
  }
};

}  // namespace

uint64_t ElapsedClock::tick(time_point now, bool paused) {
  if (!paused && now > last)
    elapsed_ms += uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
  last = now;
  return elapsed_ms;
}

fs::path recordings_dir() { return app_folders::recordings_folder(); }

nlohmann::ordered_json list_audio_devices(AudioBackend& backend) {
  std::string default_name;
  if (auto d = backend.default_input_device(); d && d->name) default_name = *d->name;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto devices = backend.input_devices();
  if (!devices) return out;
  for (size_t i = 0; i < devices.value().size(); ++i) {
    const auto& dev = devices.value()[i];
    if (!dev.name) continue;  // its number is used up all the same
    nlohmann::ordered_json item;
    item["index"] = i;
    item["name"] = utf8::lossy(*dev.name);
    item["is_default"] = *dev.name == default_name;
    out.push_back(item);
  }
  return out;
}

std::optional<std::string> start_recording(const std::shared_ptr<AppState>& state,
                                           const std::shared_ptr<AppHandle>& app, const StartOptions& o) {
  const bool capture_system = o.capture_system;
  const bool translation_mode = o.translation_language.has_value();
  const bool interview_mode = o.session_mode && *o.session_mode == "interview";

  std::fprintf(stderr, "[start_recording] session=%s, mode=%s, translation=%s, is_translation=%s\n",
               o.session_id.c_str(), o.mode.c_str(), dbg_opt(o.translation_language).c_str(),
               translation_mode ? "true" : "false");
  append_trace("tessaran-recording.log", fmt::format("start_recording: session={}, mode={}, translation={}\n",
                                                     o.session_id, o.mode, dbg_opt(o.translation_language)));

  {
    std::lock_guard lock(active_recording().mutex);
    if (active_recording().recording || active_recording().reserved) return std::string("Already recording");
    active_recording().reserved = true;
  }
  Reservation reservation;

  if (!valid_session_id(o.session_id)) return std::string("Invalid session id");

  // Everything that can be checked without touching the files comes first, so a
  // refused start never truncates the files of an earlier recording.
  std::optional<std::string> token;
  if (o.mode == "cloud") {
    auto lock = state->auth->lock();
    if (!lock->id_token) return std::string("Not authenticated");
    token = lock->id_token;
  }

  auto backend = audio_backend();
  std::optional<InputDevice> device;
  if (o.device_index) {
    auto devices = backend->input_devices();
    if (!devices) return fmt::format("Cannot enumerate devices: {}", devices.error());
    if (*o.device_index >= devices.value().size())
      return fmt::format("Device index {} not found", *o.device_index);
    device = devices.value()[size_t(*o.device_index)];
  } else {
    device = backend->default_input_device();
    if (!device) return std::string("No default input device");
  }
  auto config = backend->default_input_config(*device);
  if (!config) return fmt::format("No default config: {}", config.error());
  const StreamConfig cfg = config.value();
  TLOG_INFO(kCaptureTarget, "Mic capture: {} @ {}Hz, {} channels, format {}", device->name.value_or(""),
            cfg.sample_rate, cfg.channels, format_name(cfg.format));
  if (cfg.format != SampleFormat::I16 && cfg.format != SampleFormat::F32)
    return fmt::format("Unsupported sample format: {}", format_name(cfg.format));
  std::unique_ptr<AudioResampler> converter;
  if (cfg.sample_rate != kTargetRate) {
    auto r = AudioResampler::create(cfg.sample_rate);
    if (!r) return r.error();
    converter = r.take();
  }
  auto resampler = std::make_shared<Locked<std::unique_ptr<AudioResampler>>>(std::move(converter));

  const fs::path dir = recordings_dir();
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fmt::format("Failed to create output dir: {}", ec.message());
  }

  RecordingFiles rf;
  rf.mic_path = dir / (o.session_id + "_mic.wav");
  rf.system_path = dir / (o.session_id + "_sys.wav");
  rf.mix_path = dir / (o.session_id + "_mix.wav");
  auto open_writer = [](const fs::path& p, std::unique_ptr<WavWriter>& slot, const char* what) -> std::optional<std::string> {
    auto w = WavWriter::create(p);
    if (!w) return fmt::format("Failed to create {} WAV: {}", what, w.error());
    slot = w.take();
    return std::nullopt;
  };
  if (auto e = open_writer(rf.mic_path, rf.mic_writer, "mic")) return e;
  if (capture_system) {
    if (auto e = open_writer(rf.system_path, rf.system_writer, "sys")) {
      finalize_files(rf);
      return e;
    }
    if (auto e = open_writer(rf.mix_path, rf.mix_writer, "mix")) {
      finalize_files(rf);
      return e;
    }
  }
  auto files = std::make_shared<Locked<RecordingFiles>>(std::move(rf));

  {
    auto recs = live_recognizers();
    if (recs.local) {
      auto g = recs.local->lock();
      recs.local->reset_live();
    }
    if (recs.translation) {
      auto g = recs.translation->lock();
      recs.translation->reset_live();
    }
  }

  const uint64_t generation = ++recording_generation();
  SharedCloud cloud;
  if (token) {
    cloud = connect_cloud(*state, app, o.session_id, *token);
    token.reset();
  }

  auto level_buffer = make_sample_buffer(kLevelWindow);
  auto system_buffer = make_sample_buffer();
  auto asr_buffer = make_sample_buffer(kAsrReserve);

  // Torn down in this order when a later step fails.
  auto rec = std::make_unique<ActiveRecording>();
  rec->files = files;
  rec->cloud = cloud;
  rec->capture_system = capture_system;
  auto fail = [&](std::string error) -> std::optional<std::string> {
    rec->stream.reset();
    rec->system_capture.reset();
    rec->cloud.reset();
    cloud.reset();
    {
      auto lock = files->lock();
      finalize_files(*lock);
    }
    return error;
  };

  if (capture_system) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto wakeup = std::make_shared<CaptureWakeup>();
    SystemCaptureContext ctx{app, files, system_buffer, interview_mode ? asr_buffer : nullptr, stop, backend, wakeup};
    try {
      std::thread t([ctx = std::move(ctx)]() mutable { run_guarded([&] { run_system_capture(std::move(ctx)); }); });
      rec->system_capture = std::make_unique<SystemCaptureHandle>(stop, std::move(t), wakeup);
    } catch (const std::system_error& e) {
      return fail(fmt::format("Failed to spawn system audio thread: {}", e.what()));
    }
    TLOG_INFO(kCommandsTarget, "System audio capture started");
  }

  rec->paused = std::make_shared<Locked<bool>>();
  auto pipeline = std::make_shared<MicPipeline>();
  pipeline->app = app;
  pipeline->files = files;
  pipeline->system_buffer = system_buffer;
  pipeline->chunk_counter = std::make_shared<std::atomic<uint64_t>>(0);
  pipeline->level_buffer = level_buffer;
  pipeline->asr_buffer = asr_buffer;
  pipeline->cloud = cloud;
  pipeline->capture_system = capture_system;
  pipeline->cloud_active = cloud != nullptr;
  pipeline->interview_mode = interview_mode;
  pipeline->paused = rec->paused;
  pipeline->resampler = resampler;
  pipeline->channels = std::max<uint16_t>(1, cfg.channels);

  DataCallback on_data;
  if (cfg.format == SampleFormat::I16)
    on_data = [pipeline](const void* d, size_t bytes) {
      on_mic_data_i16(*pipeline, static_cast<const int16_t*>(d), bytes / 2);
    };
  else
    on_data = [pipeline](const void* d, size_t bytes) {
      on_mic_data_f32(*pipeline, static_cast<const float*>(d), bytes / 4);
    };
  auto stream = backend->build_input_stream(*device, cfg, std::move(on_data), &on_stream_error);
  rec->mic = std::move(pipeline);
  if (!stream) return fail(fmt::format("Failed to build stream: {}", stream.error()));
  rec->stream = stream.take();
  if (auto e = rec->stream->play()) return fail(fmt::format("Failed to play: {}", *e));

  try {
    bool cloud_active = cloud != nullptr;
    rt::spawn_thread("asr-processor", [app, state, asr_buffer, translation_mode, cloud_active, generation] {
      run_asr_processor(app, asr_buffer, translation_mode, cloud_active,
                        [state, generation] { return still_current(*state, generation); });
    }).detach();
  } catch (const std::system_error& e) {
    return fail(fmt::format("Failed to spawn ASR thread: {}", e.what()));
  }

  {
    auto lock = state->recording_status->lock();
    auto& s = *lock;
    s.is_recording = true;
    s.is_paused = false;
    s.session_id = o.session_id;
    s.cloud_active = cloud != nullptr;
    s.translation_mode = translation_mode;
  }
  run_elapsed_timer(app, state, generation);

  {
    std::lock_guard lock(active_recording().mutex);
    active_recording().recording = std::move(rec);
    active_recording().reserved = false;
  }
  reservation.held = false;
  return std::nullopt;
}

Outcome<nlohmann::ordered_json> stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app) {
  bool cloud_active, translation_mode;
  {
    auto lock = state->recording_status->lock();
    cloud_active = lock->cloud_active;
    translation_mode = lock->translation_mode;
  }
  std::unique_ptr<ActiveRecording> rec;
  {
    std::lock_guard lock(active_recording().mutex);
    rec = std::move(active_recording().recording);
  }
  if (!rec) return Outcome<nlohmann::ordered_json>::failure("Not recording");
  stop_capture(*rec);
  flush_recognizer(app, translation_mode, cloud_active);
  nlohmann::ordered_json paths;
  {
    auto lock = rec->files->lock();
    paths = finalize_recording(*lock, rec->capture_system);
  }
  clear_status(*state);
  return paths;
}

void force_stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app) {
  std::unique_ptr<ActiveRecording> rec;
  {
    std::lock_guard lock(active_recording().mutex);
    rec = std::move(active_recording().recording);
  }
  if (rec) {
    TLOG_WARN(kCommandsTarget, "Force stopping stale recording");
    stop_capture(*rec);
    auto lock = rec->files->lock();
    finalize_recording(*lock, rec->capture_system);
  }
  clear_status(*state);
  app.emit("recording-force-stopped");
  TLOG_INFO(kCommandsTarget, "Recording force-stopped, microphone released");
}

namespace {
std::optional<std::string> set_paused(AppState& state, bool paused) {
  {
    std::lock_guard lock(active_recording().mutex);
    auto& rec = active_recording().recording;
    if (!rec) return std::string("Not recording");
    auto p = rec->paused->lock();
    *p = paused;
  }
  auto lock = state.recording_status->lock();
  lock->is_paused = paused;
  return std::nullopt;
}
}  // namespace

std::optional<std::string> pause_recording(const std::shared_ptr<AppState>& state) { return set_paused(*state, true); }
std::optional<std::string> resume_recording(const std::shared_ptr<AppState>& state) {
  return set_paused(*state, false);
}

nlohmann::ordered_json recording_status_json(const AppState& state) {
  auto lock = state.recording_status->lock();
  const auto& s = *lock;
  nlohmann::ordered_json j;
  j["isRecording"] = s.is_recording;
  j["isPaused"] = s.is_paused;
  j["sessionId"] = s.session_id ? nlohmann::ordered_json(*s.session_id) : nullptr;
  return j;
}

}  // namespace tessaran::audio
