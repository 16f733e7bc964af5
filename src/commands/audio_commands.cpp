// Recording commands: start, stop, force-stop, pause, resume, status, devices,
// discarding a recording and the fixed permission answers of this platform.
#include "audio/backend.h"
#include "audio/recording.h"
#include "audio/recording_files.h"
#include "audio/recording_journal.h"
#include "commands/registry.h"
#include "commands/upload_commands.h"
#include "support/log.h"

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

// The user threw the session away: its background uploads stop, its journal entry
// and its recording files go (its cached copy goes with evict_cached_audio). The
// number of files removed.
Reply discard_recording_body(CommandContext& c) {
  const auto session_id = c.args.get<std::string>("sessionId");
  {
    auto status = c.state->recording_status->lock();
    if (status->is_recording && status->session_id == session_id) return Reply::err("This session is still being recorded");
  }
  cancel_uploads(session_id);
  audio::forget_recording(session_id);
  auto removed = audio::delete_recording_files(audio::recordings_dir(), session_id);
  if (!removed) return Reply::err(removed.error());
  for (const auto& file : removed.value()) TLOG_INFO(audio::kCommandsTarget, "Discarded recording file {}", file.string());
  return Reply::ok(removed.value().size());
}

}  // namespace

void register_audio_commands(CommandTable& t) {
  t.add("start_recording", start_recording_body);
  t.add("stop_recording", stop_recording_body);
  t.add("force_stop_recording", [](CommandContext& c) {
    audio::force_stop_recording(c.state, *c.app);
    return Reply::ok();
  });
  t.add("pause_recording", [](CommandContext& c) { return done(audio::pause_recording(c.state)); });
  t.add("resume_recording", [](CommandContext& c) { return done(audio::resume_recording(c.state)); });
  t.add("discard_recording", discard_recording_body);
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
