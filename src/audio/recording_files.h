// The WAV files of a session's recording in the recordings folder (recordings_dir):
// "{sessionId}_mic.wav", and with system audio "{sessionId}_sys.wav" and
// "{sessionId}_mix.wav".
#pragma once

#include "support/outcome.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tessaran::audio {

struct RecordingFileNames {
  std::filesystem::path mic, system, mix;
};

RecordingFileNames recording_file_names(const std::filesystem::path& dir, const std::string& session_id);

// Deletes those of the session's three files that are in `dir`, and nothing else;
// refuses an id that cannot name a file (support/session_id.h). The files
// removed, or the error text of the first one that could not be (the others are
// still tried).
Outcome<std::vector<std::filesystem::path>> delete_recording_files(const std::filesystem::path& dir,
                                                                  const std::string& session_id);

}  // namespace tessaran::audio
