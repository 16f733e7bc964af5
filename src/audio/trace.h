// Diagnostic trace files ("tessaran-recording.log", "tessaran-audio.log", ...):
// one line appended per call, best effort, in app_folders::trace_folder(); the
// file is created mode 0600 and never through a symbolic link.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaran::audio {

std::optional<std::filesystem::path> trace_dir();
void append_trace(std::string_view file_name, std::string_view line);

}  // namespace tessaran::audio
