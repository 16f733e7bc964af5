/*
 * Reads a folder entry by entry with readdir and copies the names out, tolerating a limited run of
 * failed reads.
 */
#include "platform/directory_listing.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace tessaran::files {

std::optional<std::vector<std::string>> list_names(const std::filesystem::path& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return std::nullopt;
  std::vector<std::string> out;
  // A listing that fails at every read ends.
  constexpr int kMaxFailedReads = 16;
  for (int failed = 0; failed < kMaxFailedReads;) {
    // readdir returns null both at the end and on an error; clearing errno first is what tells the
    // two apart.
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (!e) {
      if (errno == 0) break;
      ++failed;
      continue;
    }
    // Only failures in a row count: fifteen followed by a good read start again from zero, while a
    // sixteenth ends the listing with the names found so far.
    failed = 0;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(listing);
  return out;
}

}  // namespace tessaran::files
