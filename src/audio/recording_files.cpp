/*
 * Builds a session's three WAV paths from its id and deletes those that exist, checking the id
 * before it becomes part of a path to delete.
 */
#include "audio/recording_files.h"

#include "support/session_id.h"

#include <system_error>

namespace tessaran::audio {

namespace fs = std::filesystem;

RecordingFileNames recording_file_names(const fs::path& dir, const std::string& session_id) {
  return {dir / (session_id + "_mic.wav"), dir / (session_id + "_sys.wav"), dir / (session_id + "_mix.wav")};
}

Outcome<std::vector<fs::path>> delete_recording_files(const fs::path& dir, const std::string& session_id) {
  if (!valid_session_id(session_id)) return fail("Invalid session id for the recording files");
  const RecordingFileNames names = recording_file_names(dir, session_id);
  std::vector<fs::path> removed;
  std::string first_error;
  for (const fs::path& file : {names.mic, names.system, names.mix}) {
    std::error_code ec;
    // A missing file gives false with no error code, so a recording without system audio deletes
    // cleanly.
    if (fs::remove(file, ec)) removed.push_back(file);
    else if (ec && first_error.empty()) first_error = "Failed to delete " + file.string() + ": " + ec.message();
  }
  // One failure hides the list of files already removed.
  if (!first_error.empty()) return fail(first_error);
  return removed;
}

}  // namespace tessaran::audio
