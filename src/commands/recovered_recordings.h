// Recordings that no stop handed on, finished as the stop would have finished
// them: at the sign-in of the account that recorded one, its session is finalised
// at the backend and then its cached audio uploaded (the one upload job of the
// session; no other start runs one before). The user is told once which
// recordings were recovered: the main window hears `recordings-recovered` and asks
// `take_recovered_recordings`; it hears `recovered-session-finalized` {sessionId}
// once the session is finalised.
#pragma once

#include "audio/recording_owner.h"
#include "state.h"
#include "support/app_handle.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tessaran {

inline constexpr const char* kRecoveredEvent = "recordings-recovered";
inline constexpr const char* kRecoveredFinalizedEvent = "recovered-session-finalized";

struct FinishBounds {
  std::chrono::seconds first_retry{2}, second_retry{8};
};

// Holds each for the recovery (hold_for_recovery), starts finishing each (a
// thread each) and tells the main window.
void finish_recovered_recordings(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                 const std::vector<audio::RecoveredRecording>& recovered, FinishBounds bounds = {});

// Cached now, after a start (recover_unfinished_recordings) or a force-stop, and
// then finished: the program's recovery, after its window is shown.
void recover_and_finish(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app);

// A recording of this run that a force-stop ended: held, cached and finished the
// same way.
void recover_stopped_and_finish(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                const std::string& session_id);

}  // namespace tessaran
