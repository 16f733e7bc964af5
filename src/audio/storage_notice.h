// What the user is told when the machine refuses a recording's storage: files that
// can no longer be written, a folder without room for a start, a journal entry that
// cannot be written, and an exit that waits for a recording to reach the cache.
// The windows hear it as `recording-notice` {sessionId, kind, message}.
#pragma once

#include "platform/write_file.h"
#include "support/app_handle.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaran::audio {

inline constexpr const char* kNoticeEvent = "recording-notice";

// The kinds of notice: the recording's files, its journal entry, the exit's wait.
inline constexpr const char* kFilesNotice = "files";
inline constexpr const char* kJournalNotice = "journal";
inline constexpr const char* kExitNotice = "exit";

// A minute of every file of a recording must fit before it starts.
inline constexpr uint64_t kRecordingBytesPerSecond = 32000;
inline constexpr uint64_t kRoomBeforeStartSeconds = 60;

// The recording has been stopped because its files can no longer be written.
std::string files_refused_text(const files::WriteError& error);
// The start's refusal: `available` bytes free in `folder`, less than a minute of
// the recording's files needs.
std::string no_room_text(const std::filesystem::path& folder, uint64_t available);
// The recording goes on, but no journal entry protects it against a crash.
std::string journal_refused_text(const std::filesystem::path& folder, const std::string& error);
// The exit waits for the recordings to reach the cache; a second exit does not.
std::string exit_waiting_text();

// To the windows named (every window when `window` is empty).
void emit_notice(AppHandle& app, std::string_view window, const std::string& session_id, std::string_view kind,
                 const std::string& message);

}  // namespace tessaran::audio
