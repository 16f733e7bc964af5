// Uploads of cached recordings (prepare, PUT, commit, with retries), uploads to
// signed URLs, and export downloads.
#pragma once

#include "state.h"
#include "support/app_handle.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
  // The account that recorded it: the job sends only with that account's token,
  // and waits for its sign-in while another (or none) is signed in. Nothing when
  // not known: the account signed in at each attempt.
  std::optional<std::string> account;
};

// Waits between attempts (2 s, then 8 s); tests pass their own.
using UploadWait = std::function<void(std::chrono::seconds)>;
// The program's: the job's thread sleeps.
void sleep_between_attempts(std::chrono::seconds s);

// Up to three attempts, then `audio-upload-complete` or `audio-upload-failed`;
// nothing after a cancel_uploads of its session or once it is discarded. Waiting
// for the recording's account counts as no attempt.
void upload_cached_session(const UploadJob& job, AppHandle& app, const UploadWait& wait);

enum class UploadBy { Anyone, Recovery };

// The one upload job of a session's cached recording: none is started while one
// runs (the later caller hears the same outcome event), and a file already sent
// unchanged by this run is not sent again (its complete event comes at once).
// "No cached audio for this session" when there is nothing to send. A session
// held for the recovery is started only `by` it; another start waits for it.
std::optional<std::string> start_upload(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                                        const std::string& session_id, const UploadWait& wait,
                                        UploadBy by = UploadBy::Anyone);

// The recovery finishes the session's recording in its own order (finalised, then
// uploaded): until it starts the upload itself or lets go, no other start_upload
// starts a job for it, and one asked meanwhile is started when it lets go.
void hold_for_recovery(const std::string& session_id);
bool held_for_recovery(const std::string& session_id);
void release_recovery_hold(const std::shared_ptr<AppState>& state, const std::shared_ptr<AppHandle>& app,
                           const std::string& session_id);

// The saved name of an export: the final component of `filename` ("/" and "\"
// separate, a drive prefix is not a name), else "export.bin".
std::string export_file_name(std::string_view filename);

// Only documents are opened after an export is saved.
bool is_openable_document(const std::filesystem::path& file);

// Opens a saved document with the default application; replaceable for tests.
using DocumentOpener = std::function<void(const std::filesystem::path&)>;
void set_document_opener(DocumentOpener opener);

}  // namespace tessaran
