// Uploads of cached recordings (prepare, PUT, commit, with retries), uploads to
// signed URLs, and export downloads.
#pragma once

#include "state.h"
#include "support/app_handle.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaran {

// Counted up by cancel_uploads; a job remembers the count it started under.
uint64_t upload_generation(const std::string& session_id);

// The session's recording is being thrown away: its uploads that run now stop at
// their next step (before an attempt, the PUT or the commit), send nothing more and
// report no outcome. Uploads started later run as usual.
void cancel_uploads(const std::string& session_id);

struct UploadJob {
  std::string session_id;
  std::string file_path;
  std::string base_url;  // read once when the job starts
  std::shared_ptr<AppState> state;
  uint64_t generation = upload_generation(session_id);
};

// Waits between attempts (2 s, then 8 s); tests pass their own.
using UploadWait = std::function<void(std::chrono::seconds)>;

// Up to three attempts, then `audio-upload-complete` or `audio-upload-failed`;
// nothing after a cancel_uploads of its session.
void upload_cached_session(const UploadJob& job, AppHandle& app, const UploadWait& wait);

// The saved name of an export: the final component of `filename` ("/" and "\"
// separate, a drive prefix is not a name), else "export.bin".
std::string export_file_name(std::string_view filename);

// Only documents are opened after an export is saved.
bool is_openable_document(const std::filesystem::path& file);

// Opens a saved document with the default application; replaceable for tests.
using DocumentOpener = std::function<void(const std::filesystem::path&)>;
void set_document_opener(DocumentOpener opener);

}  // namespace tessaran
