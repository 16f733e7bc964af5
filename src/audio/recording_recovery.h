// Recordings that no stop handed on (the program was killed, the power was cut, an
// exit did not wait long enough, a force-stop) made whole and put in the audio
// cache, so that their upload sends them and the session can be finished.
#pragma once

#include "audio/recording_owner.h"
#include "state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::audio {

// Once the window is shown: the cache's temporaries that no copy holds go; then
// every journal entry that no process holds is taken over. Of the session's files
// in its recordings folder (recording_file_names) those the writer never finished
// are made whole (repair_wav_sizes), and the mixed file, else the microphone's,
// is cached. An entry that cannot be read, or names another folder, stands for
// the session of its file name in the recordings folder of now. An entry whose
// files are all gone is removed; one whose copy fails stays for the next start;
// one handed on before that could not be removed is not handed on again. The
// recordings cached.
std::vector<RecoveredRecording> recover_unfinished_recordings(RecordingOwner& owner, const AudioCache& cache);

// A recording of this run that stopped without the page's stop (a force-stop):
// cached the same way; nothing when it cannot be.
std::optional<RecoveredRecording> recover_stopped_recording(RecordingOwner& owner, const std::string& session_id);

}  // namespace tessaran::audio
