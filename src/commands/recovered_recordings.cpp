/*
 * Carries recordings that ended without a page's stop through to their upload. Each session is
 * held first, so that no other upload of it starts, then recovered, announced to the main window
 * and given a thread of its own. That thread waits for a sign-in, finalises the session at the
 * backend and starts the upload. A hold taken here leads either to the recovery's upload or to a
 * release, and a new exit path must keep to that.
 */
#include "commands/recovered_recordings.h"

#include "audio/recording_journal.h"
#include "audio/recording_recovery.h"
#include "auth/session.h"
#include "commands/api_proxy.h"
#include "commands/registry.h"
#include "commands/upload_commands.h"
#include "net/http.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/url.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <utility>

namespace tessaran {

namespace {

constexpr const char* kRecoveryTarget = audio::kJournalTarget;

// POST :finalize with the body of the page's stop; the error text, or nothing.
std::optional<std::string> finalize_session(AppState& state, const audio::RecoveredRecording& r) {
  // Asks for the token of this very account, so a change of user since the wait gives an error
  // instead of a request under the wrong account.
  auto token = valid_id_token(state, "Token refresh failed: ", r.account);
  if (!token) return token.error();
  http::Request req;
  req.method = "POST";
  // The id is encoded as one path segment, so a character such as "/" in it can't change the
  // route.
  req.url = api_base_url(state) + "/sessions/" + url::encode_path_segment(r.session_id) + ":finalize";
  req.headers = {{"Authorization", "Bearer " + token.value()}, {"Content-Type", "application/json"}};
  req.body = nlohmann::ordered_json{{"generateSummary", false},
                                    {"generatePlaylist", false},
                                    {"generateQuiz", false},
                                    {"derivedPlan", nlohmann::json::object()}}
                 .dump();
  req.timeout = std::chrono::seconds(30);
  auto res = http::send(req);
  if (auto* e = res.error_if()) return "Finalize request failed: " + e->message;
  if (res.value().status < 200 || res.value().status > 299)
    return "Finalize failed (" + http::status_text(res.value().status) + "): " + utf8::lossy(res.value().body);
  return std::nullopt;
}

void finish(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
            const audio::RecoveredRecording& r, const FinishBounds& bounds) {
  // Handed to the wait below, so that discarding the recording also ends a thread that is waiting
  // for a sign-in.
  const auto discarded = [&] { return state->recordings->discarded(r.session_id); };
  bool told = false;
  // Counts failed finalise requests; rounds lost to a sign-out don't use up an attempt.
  for (int attempt = 1;;) {
    // Its own account; one that is not known: whoever signs in.
    if (const auto in = signed_in_account(*state); !told && (!in || (r.account && in != r.account))) {
      told = true;
      TLOG_INFO(kRecoveryTarget, "[Recovery] Session {}: finished once the account that recorded it signs in",
                r.session_id);
    }
    const auto now = await_signed_in(*state, r.account, discarded);
    if (!now) {
      release_recovery_hold(state, app, r.session_id);
      return;
    }
    audio::RecoveredRecording as = r;
    // Set on a copy: the token must belong to whoever the wait returned, even if the recording's
    // account is unknown, while r keeps the original for the next round's wait.
    as.account = now;
    auto error = finalize_session(*state, as);
    if (!error) {
      TLOG_INFO(kRecoveryTarget, "[Recovery] Session {}: finalised at the backend", r.session_id);
      app->emit_to("main", kRecoveredFinalizedEvent, {{"sessionId", r.session_id}});
      break;
    }
    if (*error == auth::kOtherAccount || *error == auth::kNotAuthenticated) continue;  // signed out meanwhile
    TLOG_ERROR(kRecoveryTarget, "[Recovery] Session {}: {}", r.session_id, *error);
    // After the third failure the loop ends like a success, and the upload below is still started.
    if (attempt == 3) break;
    // With the default bounds, a failure of attempt 1 waits 2 s and of attempt 2 waits 8 s.
    std::this_thread::sleep_for(attempt++ == 1 ? bounds.first_retry : bounds.second_retry);
  }
  if (auto e = start_upload(state, app, r.session_id, sleep_between_attempts, UploadBy::Recovery))
    TLOG_WARN(kRecoveryTarget, "[Recovery] Session {}: {}", r.session_id, *e);
}

}  // namespace

void finish_recovered_recordings(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                 const std::vector<audio::RecoveredRecording>& recovered, FinishBounds bounds) {
  if (recovered.empty()) return;
  // The order matters: the holds come before anything else can react, and the list is filled
  // before the event, because the page answers the event by asking for that list.
  for (const auto& r : recovered) hold_for_recovery(r.session_id);
  state->recordings->note_recovered(recovered);
  app->emit_to("main", kRecoveredEvent);
  // The threads are detached and outlive this call, so each takes its own copies of the recording
  // and the shared pointers.
  for (const auto& r : recovered)
    rt::spawn_thread("recovered-recording", [state, app, r, bounds] { finish(state, app, r, bounds); }).detach();
}

void recover_and_finish(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app) {
  // Held before they are cached: an upload started meanwhile (the page's sync at a
  // sign-in) would commit the audio before the session is finalised. Recordings of
  // this run are not the recovery's.
  std::vector<std::string> held;
  for (auto& id : audio::journal_session_ids())
    if (!state->recordings->stage(id)) {
      hold_for_recovery(id);
      held.push_back(std::move(id));
    }
  const auto recovered = audio::recover_unfinished_recordings(*state->recordings, *state->audio_cache);
  finish_recovered_recordings(state, app, recovered);
  // A held session that yielded no recording gets no finishing thread, so its hold is given back
  // here; otherwise it would stay held.
  for (const auto& id : held)
    if (std::none_of(recovered.begin(), recovered.end(), [&](const auto& r) { return r.session_id == id; }))
      release_recovery_hold(state, app, id);
}

void recover_stopped_and_finish(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                const std::string& session_id) {
  // Held before the recovery caches the audio, for the same reason as at a start; with nothing
  // recovered the hold is released at once.
  hold_for_recovery(session_id);
  if (auto r = audio::recover_stopped_recording(*state->recordings, session_id))
    finish_recovered_recordings(state, app, {*r});
  else
    release_recovery_hold(state, app, session_id);
}

}  // namespace tessaran
