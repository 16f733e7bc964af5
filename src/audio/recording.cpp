/*
 * Carries one recording from start to stop. A start reserves the recorder, checks everything that
 * needs no file, opens the WAV files, connects the cloud stream if asked for, and starts the
 * system audio, the microphone and the recognition worker; then it journals the recording,
 * publishes the status and installs it in the recorder. A stop takes the recording out of the
 * recorder, ends the sources, decodes what is left, finalises the files and clears the status.
 * Audio threads, worker, timer and commands share state through locked or atomic objects held by
 * shared pointers. A generation number, new for each start that gets past its checks, tells the
 * worker and the timer of an earlier recording that they are out of date.
 */
#include "audio/recording.h"

#include "audio/asr_worker.h"
#include "audio/backend.h"
#include "audio/recording_exit.h"
#include "audio/recording_files.h"
#include "audio/recording_owner.h"
#include "audio/storage_notice.h"
#include "audio/system_capture.h"
#include "audio/trace.h"
#include "audio/transcript.h"
#include "platform/app_folders.h"
#include "platform/file_system.h"
#include "support/debug_fmt.h"
#include "support/log.h"
#include "support/panic.h"
#include "support/runtime.h"
#include "support/session_id.h"
#include "support/utf8.h"

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <malloc.h>

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

namespace tessaran::audio {

namespace fs = std::filesystem;

// What a stop needs to end a recording. Setup owns it while the start runs, the recorder from
// install() on, and the stop that took it until that stop returns.
struct ActiveRecording {
  std::unique_ptr<InputStream> stream;
  std::shared_ptr<MicPipeline> mic;  // for the resampler's tail at the stop
  // The same flag is in the microphone pipeline, so Recorder::set_paused reaches the audio side
  // through it without touching the stream.
  SharedFlag paused;
  SharedFiles files;
  std::unique_ptr<SystemCaptureHandle> system_capture;
  SharedCloud cloud;
  bool capture_system = false;
  // Set once the recording has stopped: its recognition worker ends at its next poll.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::string session_id;
};

Recorder::Recorder(RecorderParts parts) : parts_(std::move(parts)) {}
Recorder::~Recorder() = default;

// Claims the recorder for a start. The reservation covers the time between the first check and
// install(), when recording_ is still null, so a second start in that time is refused as well.
// Returns the error text, or nothing on success.
std::optional<std::string> Recorder::reserve() {
  std::lock_guard lock(mutex_);
  if (recording_ || reserved_) return std::string("Already recording");
  reserved_ = true;
  return std::nullopt;
}

void Recorder::release_reservation() {
  std::lock_guard lock(mutex_);
  reserved_ = false;
}

// Both changes happen under one lock: a start that comes in between can never find the recorder
// neither reserved nor recording.
void Recorder::install(std::unique_ptr<ActiveRecording> recording) {
  std::lock_guard lock(mutex_);
  recording_ = std::move(recording);
  reserved_ = false;
}

// Moving the pointer out leaves null behind, so of several stops that arrive together one gets the
// recording and the others get null. A reservation is left alone: a stop during a start finds
// nothing to take.
std::unique_ptr<ActiveRecording> Recorder::take() {
  std::lock_guard lock(mutex_);
  return std::move(recording_);
}

bool Recorder::has_recording() {
  std::lock_guard lock(mutex_);
  return recording_ != nullptr;
}

// The flag's lock is taken while the recorder's mutex is held, so the recording cannot be taken
// away between the check and the write.
std::optional<std::string> Recorder::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  if (!recording_) return std::string("Not recording");
  auto p = recording_->paused->lock();
  *p = paused;
  return std::nullopt;
}

std::shared_ptr<Recorder> make_recorder(LiveRecognizers recognizers, ConnectCloudStream connect_cloud) {
  return std::make_shared<Recorder>(
      RecorderParts{make_pulse_backend(), std::move(recognizers), std::move(connect_cloud), RecordingBounds{}});
}

namespace {

// The search goes on after each replacement, so a secret found inside "[redacted]"
// itself is replaced once per place.
std::string scrub(std::string text, const std::string& secret) {
  // An empty secret would be found at every position, and as each replacement lengthens the text
  // by as much as the search moves on, the loop would not end.
  if (secret.empty()) return text;
  constexpr std::string_view kRedacted = "[redacted]";
  // With the secret "red" in "a red b", the match at 2 becomes "[redacted]" and the search resumes
  // at 12, past the "red" inside the replacement.
  for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += kRedacted.size())
    text.replace(pos, secret.size(), kRedacted);
  return text;
}

// Each writer is moved out of its slot before it is finalised, so a second call finds the slots
// empty and does nothing. The system and mix slots are empty from the start in a recording without
// system audio.
void finalize_files(RecordingFiles& f) {
  for (auto* w : {&f.mic_writer, &f.system_writer, &f.mix_writer})
    if (auto taken = std::move(*w)) taken->finalize();
}

// The result of a stop, as the page gets it. The microphone's path is given in every case; the
// other two are null unless system audio was captured and the file is there.
nlohmann::ordered_json finalize_recording(RecordingFiles& f, bool wrote_system) {
  finalize_files(f);
  // The error-code form does not throw: a path that cannot be examined counts as absent. A
  // symbolic link is looked at itself, not followed.
  auto exists = [](const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
  };
  nlohmann::ordered_json j;
  // A path may hold bytes that are not UTF-8, and the JSON library throws when it writes out such
  // a string, hence the lossy conversion.
  j["micPath"] = utf8::lossy(f.mic_path.string());
  j["systemPath"] = wrote_system && exists(f.system_path) ? nlohmann::ordered_json(utf8::lossy(f.system_path.string()))
                                                          : nlohmann::ordered_json(nullptr);
  j["mixedPath"] = wrote_system && exists(f.mix_path) ? nlohmann::ordered_json(utf8::lossy(f.mix_path.string()))
                                                      : nlohmann::ordered_json(nullptr);
  return j;
}

// The status cleared; the stopped recording's worker ends at its next poll.
void clear_status(AppState& state, ActiveRecording* stopped) {
  {
    // cloud_active and translation_mode are left as they are; the next publish_status sets them
    // again.
    auto lock = state.recording_status->lock();
    auto& s = *lock;
    s.is_recording = false;
    s.is_paused = false;
    s.session_id.reset();
  }
  // Null when a forced stop found no recording: then there is no worker to end and only the status
  // is cleared.
  if (stopped) *stopped->ended = true;
}

// Stops the capture side: microphone, system audio, cloud stream.
void stop_capture(ActiveRecording& rec) {
  // The order matters: the sources end first so that nothing new comes in, then the resampler's
  // remainder goes through the pipeline, and the cloud stream stops last because that pipeline
  // still holds it while the remainder is processed.
  rec.stream.reset();
  rec.system_capture.reset();
  // With both sources stopped, the microphone's last frames still mix with the
  // system audio's.
  if (rec.mic) {
    std::vector<float> tail;
    {
      auto lock = rec.mic->resampler->lock();
      // The converter is null when the microphone already runs at kTargetRate; there is then no
      // remainder. The samples are copied out under the lock and processed after it is released.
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

// The stop's tail: its final transcript, under the recogniser's lock.
void flush_recognizer(const LiveRecognizers& recs, AppHandle& app, bool translation_mode, bool cloud_active) {
  // The choice of recogniser must match the one in start_recognition, or the tail would be sought
  // in a buffer that this recording's worker never filled. Without a recogniser for the mode no
  // final transcript is sent.
  if (translation_mode) {
    if (recs.translation)
      recs.translation->flush([&](const WindowText& tail) {
        emit_ordered(app, "stt-transcript", transcript_json("final", tail.text, "translation_ondevice", tail.language));
      });
  } else if (recs.local) {
    recs.local->flush([&](const WindowText& tail) {
      // With a live cloud stream the on-device text is marked as the backup, so the page can tell
      // the two sources apart.
      emit_ordered(app, "stt-transcript", transcript_json("final", tail.text, cloud_active ? "ondevice_backup" : "ondevice"));
    });
  }
}

// What a recording freed (its buffers, the text it handed on, the threads' heaps)
// goes back to the system once it has stopped, instead of staying with the process.
void give_back_freed_memory() { malloc_trim(0); }

// is_recording alone is not enough: after a quick stop and start it is true again for the new
// recording, and an old timer or worker would take it for its own. The generation tells them
// apart.
bool still_current(AppState& state, const Recorder& recorder, uint64_t generation) {
  auto lock = state.recording_status->lock();
  return lock->is_recording && recorder.is_current(generation);
}

// Copied from one tick to the next. The clock, stalled and refused are therefore behind shared
// pointers, so that every copy sees the same state; they need no lock because a tick arms its
// successor only as its last step.
struct ElapsedTimer {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<Recorder> recorder;
  uint64_t generation = 0;
  std::shared_ptr<ElapsedClock> clock;
  std::shared_ptr<std::atomic<int64_t>> heard_at;  // the microphone's latest buffer
  std::shared_ptr<bool> stalled = std::make_shared<bool>(false);  // as the page was last told
  SharedFiles files;
  std::string session_id;
  std::shared_ptr<bool> refused = std::make_shared<bool>(false);  // the files' refusal was told
};

// Once a file of the recording can no longer be written, the recording ends: the
// windows are told why, and the main window runs the normal stop, which keeps what
// the files hold and hands it on to the cache and the upload.
void watch_files(const ElapsedTimer& t) {
  // Looks once per tick until a failure was told, then no more, so the notice and the stop request
  // go out once per recording.
  if (*t.refused || !t.files) return;
  std::optional<files::WriteError> failure;
  {
    auto f = t.files->lock();
    // The first failure in the order microphone, system, mix is the one reported. The files' lock
    // is held just for this look, not while the windows are told, as the audio side needs it to
    // write.
    for (auto* w : {&f->mic_writer, &f->system_writer, &f->mix_writer})
      if (*w && (*w)->failure() && !failure) failure = (*w)->failure();
  }
  if (!failure) return;
  *t.refused = true;
  TLOG_ERROR(kCommandsTarget,
             "Recording of session {}: its files cannot be written ({}); the main window is asked to stop it, "
             "what was written is kept",
             t.session_id, failure->text);
  emit_notice(*t.app, {}, t.session_id, kFilesNotice, files_refused_text(*failure));
  t.app->emit_to("main", kStopRequestEvent);
}

// The page is told when the sound server has sent nothing for a while, and again
// once it sends: the files get nothing meanwhile, and the recording goes on after.
void watch_sound_server(const ElapsedTimer& t) {
  if (!t.heard_at) return;
  const auto silent = std::chrono::nanoseconds(steady_now_ns() - t.heard_at->load(std::memory_order_relaxed));
  // heard_at starts at the time of the setup, so a stream that never delivers counts as stalled
  // after the same wait. If stall_after were 3 s, a last buffer 2.9 s ago would still pass and one
  // 3 s ago would not.
  const bool stalled = silent >= t.recorder->parts().bounds.stall_after;
  // Only a change is logged and sent; during a long stall the ticks stay quiet.
  if (stalled == *t.stalled) return;
  *t.stalled = stalled;
  if (stalled)
    TLOG_WARN(kCaptureTarget, "The sound server has sent no audio for {} ms",
              std::chrono::duration_cast<std::chrono::milliseconds>(silent).count());
  else
    TLOG_INFO(kCaptureTarget, "The sound server sends audio again");
  emit_ordered(*t.app, kStalledEvent, nlohmann::ordered_json{{"stalled", stalled}});
}

// A chain of one-shot timers: each wait, once over, does its work and arms the next. The handler
// holds the timer's own pointer, which keeps it alive until it has fired. The chain ends by itself
// when the recording is no longer current, so a stop need not cancel it.
void schedule_elapsed_tick(ElapsedTimer t) {
  auto timer = std::make_shared<boost::asio::steady_timer>(rt::io(), t.recorder->parts().bounds.elapsed_interval);
  timer->async_wait([timer, t = std::move(t)](const boost::system::error_code& ec) {
    if (ec) return;
    auto now = std::chrono::steady_clock::now();
    bool paused;
    {
      // Checked and read under one lock, then released before the events go out, so no event is
      // sent with the status locked.
      auto lock = t.state->recording_status->lock();
      const auto& s = *lock;
      if (!s.is_recording || !t.recorder->is_current(t.generation)) return;
      paused = s.is_paused;
    }
    // The clock is ticked during a pause too: it then adds nothing but moves its reference time
    // on.
    t.app->emit("recording-elapsed", t.clock->tick(now, paused));
    watch_sound_server(t);
    watch_files(t);
    schedule_elapsed_tick(t);
  });
}

// Opens the cloud stream, bounded in time; the fallback event on failure. The
// stream's events reach the page only once it opened in time: a connection that
// opens later finds nobody listening, and its parts, never taken, close it.
SharedCloud connect_cloud(AppState& state, const Recorder& recorder, const std::shared_ptr<AppHandle>& app,
                          const std::string& session_id, const std::string& token) {
  auto [events_tx, events_rx] = make_channel<CloudEvent>(kCloudEventsCapacity);

  const std::string base = websocket_base_url(api_base_url(state));
  const ConnectCloudStream& connect = recorder.parts().connect_cloud;
  std::optional<Outcome<CloudStreamParts>> result;
  // A missing connector takes the same path as a failed connection: the page gets its fallback
  // event and the recording goes on with on-device recognition.
  if (!connect) {
    result = Outcome<CloudStreamParts>::failure("Cloud speech stream is not available");
  } else {
    auto [done_tx, done_rx] = make_oneshot<Outcome<CloudStreamParts>>();
    // Runs on a thread of its own because the connection may outlast the time allowed here.
    // Everything it uses is captured by value, since this function may have returned long before
    // it ends.
    rt::spawn_blocking([connect, base, session_id, token, events = events_tx, done = done_tx]() mutable {
      auto r = connect(base, session_id, token, std::move(events));
      done.try_send(std::move(r));  // after a time-out nobody listens: the parts close the stream
    });
    // This function's copy of the sender goes, leaving the connecting task's as the one that
    // matters; the same is done for the events below.
    done_tx.reset();
    result = done_rx.recv_for(recorder.parts().bounds.cloud_connect_timeout);
    if (!result) result = Outcome<CloudStreamParts>::failure("connection timed out");
  }
  events_tx.reset();

  if (!result->ok()) {
    // The error text may quote the request, so the token is taken out before the text reaches the
    // log or the page.
    const std::string e = scrub(result->error(), token);
    TLOG_WARN(kCommandsTarget, "Cloud STT connection failed: {}. Falling back to on-device.", e);
    nlohmann::ordered_json status;
    status["event"] = "fallback";
    status["message"] = utf8::lossy(e);
    emit_ordered(*app, "cloud-stt-status", status);
    // Null is how the rest of the start knows there is no cloud stream: the pipeline, the worker
    // and the published status each derive their cloud flag from it.
    return nullptr;
  }
  TLOG_INFO(kCommandsTarget, "Cloud STT connected for session {}", session_id);
  auto rx = std::make_shared<Receiver<CloudEvent>>(std::move(events_rx));
  rt::spawn_blocking([app, rx] { forward_cloud_events(*app, *rx); });
  auto parts = result->take();
  CloudStreamControl control;
  // A connector that brings no sequence counter gets a fresh one from 0, so the control's counter
  // is never null.
  control.seq = parts.seq ? parts.seq : std::make_shared<std::atomic<uint32_t>>(0);
  control.audio_tx = std::move(parts.audio_tx);
  control.stop_tx = std::move(parts.stop_tx);
  return std::make_shared<Locked<CloudStreamControl>>(std::move(control));
}

// Releases a reservation that never became a recording.
struct Reservation {
  // Covers every early return of start_recording: unless held was cleared, leaving the scope frees
  // the recorder for the next start.
  Recorder& recorder;
  bool held = true;
  ~Reservation() {
    if (held) recorder.release_reservation();
  }
};

// ---- the steps of start_recording ----

// Everything a start needs that can be checked without touching a file, so a
// refused start never truncates the files of an earlier recording.
struct StartChecks {
  std::optional<std::string> token;  // cloud mode
  InputDevice device;
  StreamConfig config;
  SharedResampler resampler;
};

// Goes from the cheapest check to those that ask the sound server, and returns at the first that
// fails. What it found out is handed on, so later steps use the same device and format that were
// checked.
Outcome<StartChecks> check_start(AppState& state, AudioBackend& backend, const StartOptions& o) {
  using Out = Outcome<StartChecks>;
  // Comes first because the id becomes part of the file names in open_files.
  if (!valid_session_id(o.session_id)) return Out::failure("Invalid session id");
  std::optional<std::string> token;
  if (o.mode == "cloud") {
    auto lock = state.auth->lock();
    // The token is copied under the auth lock, so a sign-out during the start does not change it
    // halfway.
    if (!lock->id_token) return Out::failure("Not authenticated");
    token = lock->id_token;
  }

  std::optional<InputDevice> device;
  if (o.device_index) {
    auto devices = backend.input_devices();
    if (!devices) return Out::failure(fmt::format("Cannot enumerate devices: {}", devices.error()));
    // Compared before the cast to size_t below. The index counts all input devices, those without
    // a name included, just as list_audio_devices numbers them.
    if (*o.device_index >= devices.value().size())
      return Out::failure(fmt::format("Device index {} not found", *o.device_index));
    device = devices.value()[size_t(*o.device_index)];
  } else {
    auto found = backend.default_input_device();
    // A server that does not answer is not a missing device.
    if (!found) return Out::failure(fmt::format("サウンドサーバーが応答しません（{}）", found.error()));
    // Success with nothing inside means the server answered and has no default device, which gets
    // its own message.
    device = found.value();
    if (!device) return Out::failure("No default input device");
  }
  auto config = backend.default_input_config(*device);
  if (!config) return Out::failure(fmt::format("No default config: {}", config.error()));
  const StreamConfig cfg = config.value();
  TLOG_INFO(kCaptureTarget, "Mic capture: {} @ {}Hz, {} channels, format {}", device->name.value_or(""),
            cfg.sample_rate, cfg.channels, format_name(cfg.format));
  // start_microphone has callbacks for these two formats alone and treats whatever is not I16 as
  // F32, so any other must be refused here.
  if (cfg.format != SampleFormat::I16 && cfg.format != SampleFormat::F32)
    return Out::failure(fmt::format("Unsupported sample format: {}", format_name(cfg.format)));
  std::unique_ptr<AudioResampler> converter;
  // At the target rate the converter stays null; the locked slot around it is created all the same
  // and its users test what it holds.
  if (cfg.sample_rate != kTargetRate) {
    auto r = AudioResampler::create(cfg.sample_rate);
    if (!r) return Out::failure(r.error());
    converter = r.take();
  }
  return StartChecks{std::move(token), std::move(*device), cfg,
                     std::make_shared<Locked<std::unique_ptr<AudioResampler>>>(std::move(converter))};
}

// The session's WAV files, created empty: the microphone's, and with system audio
// the system's and the mix; refused where a minute of them would not fit.
Outcome<SharedFiles> open_files(const StartOptions& o) {
  using Out = Outcome<SharedFiles>;
  const fs::path dir = recordings_dir();
  {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Out::failure(fmt::format("Failed to create output dir: {}", ec.message()));
  }
  // With system audio three files grow side by side, so three times the room is asked for.
  const uint64_t needed = kRoomBeforeStartSeconds * kRecordingBytesPerSecond * (o.capture_system ? 3 : 1);
  // When the free space cannot be found out, the start goes on: only a known shortage refuses it.
  if (auto room = files::available_bytes(dir); room && *room < needed) {
    TLOG_WARN(kCommandsTarget, "Recording of session {} not started: {} bytes free in {}, {} needed for a minute of its files",
              o.session_id, *room, utf8::lossy(dir.string()), needed);
    return Out::failure(no_room_text(dir, *room));
  }
  const RecordingFileNames names = recording_file_names(dir, o.session_id);
  RecordingFiles rf;
  rf.mic_path = names.mic;
  rf.system_path = names.system;
  rf.mix_path = names.mix;
  auto open_writer = [](const fs::path& p, std::unique_ptr<WavWriter>& slot, const char* what) -> std::optional<std::string> {
    auto w = WavWriter::create(p);
    if (!w) return fmt::format("Failed to create {} WAV: {}", what, w.error());
    slot = w.take();
    return std::nullopt;
  };
  // If this one fails no writer is open yet, so there is nothing to finalise, unlike in the loop
  // below.
  if (auto e = open_writer(rf.mic_path, rf.mic_writer, "mic")) return Out::failure(*e);
  if (o.capture_system) {
    for (auto [path, writer, what] : {std::tuple{&rf.system_path, &rf.system_writer, "sys"},
                                      std::tuple{&rf.mix_path, &rf.mix_writer, "mix"}}) {
      if (auto e = open_writer(*path, *writer, what)) {
        // The microphone's writer, and the system's when the mix fails, are already open and must
        // be closed properly before the start is given up.
        finalize_files(rf);
        return Out::failure(*e);
      }
    }
  }
  return std::make_shared<Locked<RecordingFiles>>(std::move(rf));
}

// A recording being set up, torn down in this order when a later step fails.
struct Setup {
  std::unique_ptr<ActiveRecording> rec = std::make_unique<ActiveRecording>();
  SampleBuffer level_buffer = make_sample_buffer(kLevelWindow);
  SampleBuffer system_buffer = make_sample_buffer();
  SampleBuffer asr_buffer = make_sample_buffer(kAsrReserve);
  bool interview_mode = false;
  bool translation_mode = false;
  // Counted from the start: a stream that never sends is a stalled one too.
  std::shared_ptr<std::atomic<int64_t>> heard_at = std::make_shared<std::atomic<int64_t>>(steady_now_ns());

  // Ends the sources before the files are finalised, so none of them still writes. Needs
  // rec->files, which start_recording sets before the first step that can call this. Returns its
  // argument so that a step can fail in one statement.
  std::string fail(std::string error) {
    rec->stream.reset();
    rec->system_capture.reset();
    rec->cloud.reset();
    auto lock = rec->files->lock();
    finalize_files(*lock);
    return error;
  }
};

// The system-audio thread, when asked for.
std::optional<std::string> start_system_capture(Setup& s, const std::shared_ptr<AppHandle>& app,
                                                const std::shared_ptr<AudioBackend>& backend) {
  // Success as well: nothing was asked for, so system_capture stays null and a stop has nothing to
  // end there.
  if (!s.rec->capture_system) return std::nullopt;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto wakeup = std::make_shared<CaptureWakeup>();
  // In interview mode the system audio is recognised too and gets the recognition buffer;
  // otherwise null keeps it out. The stop flag and the wake-up are shared with the handle below,
  // through which the recording ends the thread.
  SystemCaptureContext ctx{app, s.rec->files, s.system_buffer, s.interview_mode ? s.asr_buffer : nullptr, stop,
                           backend, wakeup};
  // std::thread throws when the system cannot start another thread; turned into an error text here
  // so the files already open are finalised.
  try {
    std::thread t([ctx = std::move(ctx)]() mutable { run_guarded([&] { run_system_capture(std::move(ctx)); }); });
    s.rec->system_capture = std::make_unique<SystemCaptureHandle>(stop, std::move(t), wakeup);
  } catch (const std::system_error& e) {
    return s.fail(fmt::format("Failed to spawn system audio thread: {}", e.what()));
  }
  TLOG_INFO(kCommandsTarget, "System audio capture started");
  return std::nullopt;
}

// The microphone's pipeline: levels, files, mix, recognition and cloud buffers.
std::shared_ptr<MicPipeline> mic_pipeline(Setup& s, const std::shared_ptr<AppHandle>& app, const StartChecks& c) {
  // Copies what the setup holds at this moment, so the files and the cloud stream must be in place
  // before: a stream connected later would not reach the pipeline.
  auto p = std::make_shared<MicPipeline>();
  p->app = app;
  p->files = s.rec->files;
  p->system_buffer = s.system_buffer;
  p->chunk_counter = std::make_shared<std::atomic<uint64_t>>(0);
  p->level_buffer = s.level_buffer;
  p->asr_buffer = s.asr_buffer;
  p->cloud = s.rec->cloud;
  p->capture_system = s.rec->capture_system;
  p->cloud_active = s.rec->cloud != nullptr;
  p->interview_mode = s.interview_mode;
  p->paused = s.rec->paused;
  p->resampler = c.resampler;
  // A channel count of 0 becomes 1; 1 and 2 stay as they are.
  p->channels = std::max<uint16_t>(1, c.config.channels);
  p->heard_at = s.heard_at;
  return p;
}

// The microphone stream, built and playing.
std::optional<std::string> start_microphone(Setup& s, AudioBackend& backend, std::shared_ptr<MicPipeline> pipeline,
                                            const StartChecks& c) {
  DataCallback on_data;
  if (c.config.format == SampleFormat::I16)
    on_data = [pipeline](const void* d, size_t bytes) {
      // The backend counts in bytes, the pipeline in samples: 1920 bytes are 960 samples of I16,
      // or 480 of F32 in the other callback.
      on_mic_data_i16(*pipeline, static_cast<const int16_t*>(d), bytes / 2);
    };
  else
    on_data = [pipeline](const void* d, size_t bytes) {
      on_mic_data_f32(*pipeline, static_cast<const float*>(d), bytes / 4);
    };
  auto stream = backend.build_input_stream(c.device, c.config, std::move(on_data), &on_stream_error);
  // Kept in the recording as well as in the callback, because the callback goes with the stream
  // and the stop still needs the pipeline for the resampler's tail.
  s.rec->mic = std::move(pipeline);
  if (!stream) return s.fail(fmt::format("Failed to build stream: {}", stream.error()));
  // Stored before play(), so that a failure there finds the stream in the recording and fail()
  // closes it.
  s.rec->stream = stream.take();
  if (auto e = s.rec->stream->play()) return s.fail(fmt::format("Failed to play: {}", *e));
  return std::nullopt;
}

// The recognition worker of this generation.
std::optional<std::string> start_recognition(Setup& s, const std::shared_ptr<AppState>& state,
                                             const std::shared_ptr<Recorder>& recorder,
                                             const std::shared_ptr<AppHandle>& app, uint64_t generation) {
  const auto& recs = recorder->parts().recognizers;
  // The recogniser may be null, as either may be missing. The last member is asked whether to go
  // on; it holds shared pointers to all it reads, so it stays valid after the start has returned.
  AsrWorker worker{app,
                   s.asr_buffer,
                   s.translation_mode ? recs.translation : recs.local,
                   s.translation_mode,
                   s.rec->cloud != nullptr,
                   recorder->parts().bounds.asr_poll_interval,
                   [state, recorder, generation, ended = s.rec->ended, seen = std::make_shared<std::atomic<bool>>(false)] {
                     // Needed besides the status: a recording stopped before the worker ever saw
                     // it published would leave `seen` false and the generation still current, and
                     // the last line would keep the worker waiting.
                     if (*ended) return false;
                     // The status is published only after the worker starts: until then the
                     // worker waits, however long the rest of the start takes.
                     if (still_current(*state, *recorder, generation)) return *seen = true;
                     // Two phases: before the status was first seen the worker waits as long as
                     // its generation is current; once it was seen, losing it means the recording
                     // is over.
                     return !*seen && recorder->is_current(generation);
                   }};
  try {
    // Detached, so no stop waits for it; it ends through the check above at its next poll.
    rt::spawn_thread("asr-processor", [worker = std::move(worker)] { run_asr_processor(worker); }).detach();
  } catch (const std::system_error& e) {
    return s.fail(fmt::format("Failed to spawn ASR thread: {}", e.what()));
  }
  return std::nullopt;
}

// The status the commands read, and the elapsed-time events.
void publish_status(const std::shared_ptr<AppState>& state, const std::shared_ptr<Recorder>& recorder,
                    const std::shared_ptr<AppHandle>& app, const StartOptions& o, const Setup& s, uint64_t generation) {
  {
    // Must come before the timer is scheduled: a tick that finds is_recording false ends the chain
    // for good.
    auto lock = state->recording_status->lock();
    auto& st = *lock;
    st.is_recording = true;
    st.is_paused = false;
    st.session_id = o.session_id;
    st.cloud_active = s.rec->cloud != nullptr;
    st.translation_mode = s.translation_mode;
  }
  // The clock starts here, not at the command, so the time spent connecting and opening devices is
  // not counted as recorded.
  ElapsedTimer timer{app, state, recorder, generation, std::make_shared<ElapsedClock>(std::chrono::steady_clock::now()),
                     s.heard_at};
  timer.files = s.rec->files;
  timer.session_id = o.session_id;
  schedule_elapsed_tick(std::move(timer));
}

// The recording's life begins with its owner: the journal entry that hands it on
// at the next start should this run not, naming the account that records. Where
// it cannot be written the windows are told: the recording goes on unprotected.
void begin_life(AppState& state, AppHandle& app, const std::string& session_id) {
  JournalEntry entry;
  entry.folder = recordings_dir();
  entry.session_id = session_id;
  entry.account = signed_in_account(state);
  // Wall-clock time, since the entry may be read by a later run, and the steady clock's values
  // mean nothing across restarts of the machine.
  entry.started_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  if (auto unprotected = state.recordings->began(entry))
    emit_notice(app, {}, session_id, kJournalNotice, journal_refused_text(app_folders::recording_journal_folder(), *unprotected));
}

// Called before the reservation, so refused starts leave a trace as well.
void log_start(const StartOptions& o) {
  std::fprintf(stderr, "[start_recording] session=%s, mode=%s, translation=%s, is_translation=%s\n",
               o.session_id.c_str(), o.mode.c_str(), dbg_opt(o.translation_language).c_str(),
               o.translation_language ? "true" : "false");
  append_trace("tessaran-recording.log", fmt::format("start_recording: session={}, mode={}, translation={}\n",
                                                     o.session_id, o.mode, dbg_opt(o.translation_language)));
}

}  // namespace

// Adds the time since the last tick unless paused. After a tick at 10.000 s, one at 10.250 s adds
// 250; if it is paused it adds nothing but still moves `last`, so the pause is not added at the
// resume. The state at the tick decides for the whole span.
uint64_t ElapsedClock::tick(time_point now, bool paused) {
  // A time before `last` would give a negative span, which the unsigned cast would turn into a
  // huge one.
  if (!paused && now > last)
    elapsed_ms += uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
  last = now;
  return elapsed_ms;
}

fs::path recordings_dir() { return app_folders::recordings_folder(); }

nlohmann::ordered_json list_audio_devices(AudioBackend& backend) {
  std::string default_name;
  // A failed lookup of the default does not stop the listing; the name just stays unset.
  if (auto d = backend.default_input_device(); d && d.value() && d.value()->name) default_name = *d.value()->name;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto devices = backend.input_devices();
  // Without an answer from the sound server the list is empty, not an error.
  if (!devices) return out;
  for (size_t i = 0; i < devices.value().size(); ++i) {
    const auto& dev = devices.value()[i];
    // With a named, an unnamed and a named device the list shows 0 and 2, the numbers check_start
    // looks up.
    if (!dev.name) continue;  // its number is used up all the same
    nlohmann::ordered_json item;
    item["index"] = i;
    item["name"] = utf8::lossy(*dev.name);
    item["is_default"] = *dev.name == default_name;
    out.push_back(item);
  }
  return out;
}

// Returns nothing on success, else the error text. Each step undoes what came before it when it
// fails.
std::optional<std::string> start_recording(const std::shared_ptr<AppState>& state,
                                           const std::shared_ptr<AppHandle>& app, const StartOptions& o) {
  log_start(o);
  const std::shared_ptr<Recorder>& recorder = state->recorder;
  if (auto e = recorder->reserve()) return e;
  // Declared before the setup and so destroyed after it: on a failed start the recorder is freed
  // only once the setup's own members are gone.
  Reservation reservation{*recorder};

  auto checks = check_start(*state, recorder->backend(), o);
  if (!checks) return checks.error();
  auto files = open_files(o);
  if (!files) return files.error();

  Setup s;
  s.rec->files = files.take();
  s.rec->capture_system = o.capture_system;
  s.rec->paused = std::make_shared<Locked<bool>>();
  s.interview_mode = o.session_mode && *o.session_mode == "interview";
  s.translation_mode = o.translation_language.has_value();
  // Both are emptied, not just the one this mode uses, and before any source runs, so no text of
  // an earlier recording gets into this one.
  for (const auto& r : {recorder->parts().recognizers.local, recorder->parts().recognizers.translation})
    if (r) r->reset_live();

  // Taken after the checks and the files, so a refused start uses up no generation.
  const uint64_t generation = recorder->next_generation();
  if (auto& token = checks->token) {
    s.rec->cloud = connect_cloud(*state, *recorder, app, o.session_id, *token);
    token.reset();
  }

  // From here on a failing step has already torn down the setup through fail(), and the caller
  // just returns its text.
  if (auto e = start_system_capture(s, app, recorder->parts().backend)) return e;
  if (auto e = start_microphone(s, recorder->backend(), mic_pipeline(s, app, checks.value()), checks.value())) return e;
  if (auto e = start_recognition(s, state, recorder, app, generation)) return e;
  s.rec->session_id = o.session_id;
  // After the last step that can fail, so a start that is given up leaves no journal entry.
  begin_life(*state, *app, o.session_id);
  publish_status(state, recorder, app, o, s, generation);

  // Last, because it moves the recording out of the setup, and publish_status still reads the
  // files and the cloud stream from there.
  recorder->install(std::move(s.rec));
  // install() has already cleared the reservation. Releasing it again could drop one that a later
  // start made in the meantime.
  reservation.held = false;
  return std::nullopt;
}

Outcome<nlohmann::ordered_json> stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app) {
  bool cloud_active, translation_mode;
  {
    // Read before take(): once the recording is taken a new start may reserve the recorder and
    // publish its own modes over these.
    auto lock = state->recording_status->lock();
    cloud_active = lock->cloud_active;
    translation_mode = lock->translation_mode;
  }
  std::unique_ptr<ActiveRecording> rec = state->recorder->take();
  if (!rec) return Outcome<nlohmann::ordered_json>::failure("Not recording");
  // Comes before the flush, so the recogniser's tail is decoded after the sources have ended. The
  // files are finalised after both.
  stop_capture(*rec);
  flush_recognizer(state->recorder->parts().recognizers, app, translation_mode, cloud_active);
  nlohmann::ordered_json paths;
  {
    auto lock = rec->files->lock();
    paths = finalize_recording(*lock, rec->capture_system);
  }
  clear_status(*state, rec.get());
  give_back_freed_memory();
  // Told once the files are finalised and the status is cleared.
  state->recordings->stopped(rec->session_id);
  TLOG_INFO(kCommandsTarget, "Recording of session {} stopped: its files are finalised", rec->session_id);
  return paths;
}

// Clears up whatever state a recording was left in. Unlike stop_recording it sends no final
// transcript, and it is no error when nothing was recording: the status is cleared and the event
// sent all the same. Returns the id of the recording it stopped, if there was one.
std::optional<std::string> force_stop_recording(const std::shared_ptr<AppState>& state, AppHandle& app) {
  std::unique_ptr<ActiveRecording> rec = state->recorder->take();
  if (rec) {
    TLOG_WARN(kCommandsTarget, "Force stopping stale recording");
    stop_capture(*rec);
    // Held to the end of this block, so it is released before the status lock is taken.
    auto lock = rec->files->lock();
    finalize_recording(*lock, rec->capture_system);
  }
  clear_status(*state, rec.get());
  give_back_freed_memory();
  if (rec) state->recordings->stopped(rec->session_id);
  app.emit("recording-force-stopped");
  TLOG_INFO(kCommandsTarget, "Recording force-stopped, microphone released");
  if (!rec) return std::nullopt;
  return rec->session_id;
}

// Stops like the commands do, but without the recogniser's tail or the paths, as nobody is left to
// receive them. Finalising the files is what must not be skipped.
void finish_recording_at_exit(AppState& state) {
  if (std::unique_ptr<ActiveRecording> rec = state.recorder->take()) {
    stop_capture(*rec);
    {
      auto lock = rec->files->lock();
      finalize_files(*lock);
    }
    clear_status(state, rec.get());
    // Its journal entry stays, locked until the process has ended.
    state.recordings->stopped(rec->session_id);
    TLOG_WARN(kCommandsTarget, "Recording of session {} stopped at exit: its files are finalised", rec->session_id);
  }
  for (const auto& id : state.recordings->take_left_at_exit())
    TLOG_WARN(kCommandsTarget, "Recording of session {} not in the audio cache at exit: left for the next start", id);
}

namespace {
std::optional<std::string> set_paused(AppState& state, bool paused) {
  // The recorder decides first: without a recording the status is not touched. Its mutex is free
  // again before the status lock is taken, so the two are never held together here.
  if (auto e = state.recorder->set_paused(paused)) return e;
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
  // Null, not a missing key, when there is no session.
  j["sessionId"] = s.session_id ? nlohmann::ordered_json(*s.session_id) : nullptr;
  return j;
}

}  // namespace tessaran::audio
