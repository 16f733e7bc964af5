#include "commands/recovered_recordings.h"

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

#include <thread>
#include <utility>

namespace tessaran {

namespace {

constexpr const char* kRecoveryTarget = audio::kJournalTarget;

// POST :finalize with the body of the page's stop; the error text, or nothing.
std::optional<std::string> finalize_session(AppState& state, const audio::RecoveredRecording& r) {
  auto token = valid_id_token(state, "Token refresh failed: ", r.account);
  if (!token) return token.error();
  http::Request req;
  req.method = "POST";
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
  bool told = false;
  for (int attempt = 1;;) {
    if (state->recordings->discarded(r.session_id)) return;
    // Its own account; one that is not known: whoever signs in.
    const auto now = signed_in_account(*state);
    if (!now || (r.account && now != r.account)) {
      if (!std::exchange(told, true))
        TLOG_INFO(kRecoveryTarget, "[Recovery] Session {}: finished once the account that recorded it signs in",
                  r.session_id);
      std::this_thread::sleep_for(bounds.account_poll);
      continue;
    }
    audio::RecoveredRecording as = r;
    as.account = now;
    auto error = finalize_session(*state, as);
    if (!error) {
      TLOG_INFO(kRecoveryTarget, "[Recovery] Session {}: finalised at the backend", r.session_id);
      break;
    }
    if (*error == auth::kOtherAccount || *error == auth::kNotAuthenticated) continue;  // signed out meanwhile
    TLOG_ERROR(kRecoveryTarget, "[Recovery] Session {}: {}", r.session_id, *error);
    if (attempt == 3) break;
    std::this_thread::sleep_for(attempt++ == 1 ? bounds.first_retry : bounds.second_retry);
  }
  if (auto e = start_upload(state, app, r.session_id, [](std::chrono::seconds s) { std::this_thread::sleep_for(s); }))
    TLOG_WARN(kRecoveryTarget, "[Recovery] Session {}: {}", r.session_id, *e);
}

}  // namespace

void finish_recovered_recordings(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                 const std::vector<audio::RecoveredRecording>& recovered, FinishBounds bounds) {
  if (recovered.empty()) return;
  state->recordings->note_recovered(recovered);
  app->emit_to("main", kRecoveredEvent);
  for (const auto& r : recovered)
    rt::spawn_thread("recovered-recording", [state, app, r, bounds] { finish(state, app, r, bounds); }).detach();
}

void recover_and_finish(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app) {
  finish_recovered_recordings(state, app, audio::recover_unfinished_recordings(*state->recordings, *state->audio_cache));
}

}  // namespace tessaran
