// Recordings that no stop handed on, finished as the stop would have finished
// them: once the account that recorded one is signed in, its session is finalised
// at the backend and its cached audio uploaded (the one upload job of the
// session). The user is told once which recordings were recovered: the main
// window hears `recordings-recovered` and asks `take_recovered_recordings`.
#pragma once

#include "audio/recording_owner.h"
#include "state.h"
#include "support/app_handle.h"

#include <chrono>
#include <memory>
#include <vector>

namespace tessaran {

inline constexpr const char* kRecoveredEvent = "recordings-recovered";

struct FinishBounds {
  std::chrono::milliseconds account_poll{1000};
  std::chrono::seconds first_retry{2}, second_retry{8};
};

// Starts finishing each (a thread each) and tells the main window.
void finish_recovered_recordings(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                 const std::vector<audio::RecoveredRecording>& recovered, FinishBounds bounds = {});

// Cached now, after a start (recover_unfinished_recordings) or a force-stop, and
// then finished: the program's recovery, after its window is shown.
void recover_and_finish(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app);

}  // namespace tessaran
