// Recording commands: start, stop, force-stop, pause, resume, status, devices,
// discarding a recording, the recovered recordings to tell the user of, and the
// fixed permission answers of this platform.
#include "audio/backend.h"
#include "audio/recording.h"
#include "audio/recording_files.h"
#include "audio/recording_owner.h"
#include "audio/recording_recovery.h"
#include "commands/recovered_recordings.h"
#include "commands/registry.h"
#include "commands/upload_commands.h"
#include "support/log.h"
#include "support/runtime.h"

namespace tessaran {

namespace {

Reply done(const std::optional<std::string>& error) { return error ? Reply::err(*error) : Reply::ok(); }

Reply start_recording_body(CommandContext& c) {
  audio::StartOptions o;
  o.session_id = c.args.get<std::string>("sessionId");
  o.mode = c.args.get<std::string>("mode");
  o.device_index = c.args.opt<uint64_t>("deviceIndex");
  o.capture_system = c.args.opt<bool>("captureSystem").value_or(false);
  o.translation_language = c.args.opt<std::string>("translationLanguage");
  o.session_mode = c.args.opt<std::string>("sessionMode");
  return done(audio::start_recording(c.state, c.app, o));
}

Reply stop_recording_body(CommandContext& c) {
  auto paths = audio::stop_recording(c.state, *c.app);
  if (!paths) return Reply::err(paths.error());
  return Reply::ok_raw(paths.value().dump());
}

// The user threw the session away: its background uploads stop, and its owner
// lets nothing more of it reach the cache or the backend; its journal entry, its
// recording files and its cached copy go. The number of files removed.
Reply discard_recording_body(CommandContext& c) {
  const auto session_id = c.args.get<std::string>("sessionId");
  {
    auto status = c.state->recording_status->lock();
    if (status->is_recording && status->session_id == session_id) return Reply::err("This session is still being recorded");
  }
  cancel_uploads(session_id);
  auto removed = c.state->recordings->discard(session_id, audio::recordings_dir());
  c.state->auth->wake();  // its jobs waiting for a sign-in end now
  if (!removed) return Reply::err(removed.error());
  for (const auto& file : removed.value()) TLOG_INFO(audio::kCommandsTarget, "Discarded recording file {}", file.string());
  return Reply::ok(removed.value().size());
}

// A force-stopped recording has no page's stop to hand it on: it is recovered now.
Reply force_stop_recording_body(CommandContext& c) {
  if (auto stopped = audio::force_stop_recording(c.state, *c.app))
    rt::spawn_blocking([state = c.state, app = c.app, id = *stopped] { recover_stopped_and_finish(state, app, id); });
  return Reply::ok();
}

// The recordings recovered since the last call, each once: [{sessionId,
// startedAt (ms since 1970, null when not known), durationMs}].
Reply take_recovered_recordings_body(CommandContext& c) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : c.state->recordings->take_recovered()) {
    nlohmann::ordered_json j;
    j["sessionId"] = r.session_id;
    j["startedAt"] = r.started_at_ms > 0 ? nlohmann::ordered_json(r.started_at_ms) : nlohmann::ordered_json(nullptr);
    j["durationMs"] = r.duration_ms;
    out.push_back(std::move(j));
  }
  if (!out.empty())
    TLOG_INFO(audio::kJournalTarget, "[Recovery] The page tells the user of {} recovered recording(s)", out.size());
  return Reply::ok_raw(out.dump());
}

}  // namespace

void register_audio_commands(CommandTable& t) {
  t.add("start_recording", start_recording_body);
  t.add("stop_recording", stop_recording_body);
  t.add("force_stop_recording", force_stop_recording_body);
  t.add("pause_recording", [](CommandContext& c) { return done(audio::pause_recording(c.state)); });
  t.add("resume_recording", [](CommandContext& c) { return done(audio::resume_recording(c.state)); });
  t.add("discard_recording", discard_recording_body);
  t.add("take_recovered_recordings", take_recovered_recordings_body);
  t.add("get_recording_status",
        [](CommandContext& c) { return Reply::ok_raw(audio::recording_status_json(*c.state).dump()); });
  t.add("list_audio_devices",
        [](CommandContext& c) { return Reply::ok_raw(audio::list_audio_devices(c.state->recorder->backend()).dump()); });
  t.add("check_microphone_permission", [](CommandContext&) { return Reply::ok(true); });
  t.add("check_screen_capture_permission", [](CommandContext&) {
    nlohmann::ordered_json j;
    j["status"] = "authorized";
    j["canRequest"] = false;
    return Reply::ok_raw(j.dump());
  });
  t.add("request_screen_capture_permission", [](CommandContext&) { return Reply::ok(true); });
}

}  // namespace tessaran
