/*
 * Opens, appends to and closes a named file in the trace folder on each call; without a folder or
 * an openable file, the text is dropped silently.
 */
#include "audio/trace.h"

#include "platform/app_folders.h"
#include "platform/private_files.h"

#include <cstdio>
#include <string>

namespace tessaran::audio {

std::optional<std::filesystem::path> trace_dir() { return app_folders::trace_folder(); }

void append_trace(std::string_view file_name, std::string_view line) {
  auto dir = trace_dir();
  if (!dir) return;
  std::FILE* f = files::open_private_append(*dir / std::string(file_name));
  if (!f) return;
  // The bytes go out as given; no newline is added.
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace tessaran::audio
