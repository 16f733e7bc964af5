// A file open for writing at its end and at given offsets, closed with the object.
#pragma once

#include "support/outcome.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaran::files {

struct Creation {
  unsigned mode = 0644;      // less the umask, unless `exact_mode`
  bool exact_mode = false;   // the file gets `mode` whatever the umask
  bool exclusive = false;    // fails when the file exists
  bool through_links = true; // false: fails when `path` is a symbolic link
};

class WriteFile {
 public:
  // Creates or truncates `path`, not inherited by child processes; the system's
  // description of a failure.
  static Outcome<WriteFile> create(const std::filesystem::path& path, const Creation& how = {});
  WriteFile(WriteFile&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
  WriteFile& operator=(WriteFile&& o) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  ~WriteFile() { close(); }

  bool is_open() const { return handle_ >= 0; }
  // All `n` bytes at the end; nothing, or the system's description of the failure.
  std::optional<std::string> append(const void* data, size_t n);
  // All `n` bytes at `offset`, leaving the end where it is.
  bool write_at(uint64_t offset, const void* data, size_t n);
  // False when the system reported a failure; closing twice does nothing.
  bool close();
  // The same, with the system's description of the failure.
  std::optional<std::string> close_reporting();

 private:
  explicit WriteFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

}  // namespace tessaran::files
