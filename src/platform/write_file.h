// A file open for writing at its end and at given offsets, closed with the object.
#pragma once

#include "platform/owned_handle.h"
#include "support/outcome.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaran::files {

// Why the file system refused a write.
struct WriteError {
  enum class Kind { NoSpace, TooLarge, Device, Other };
  Kind kind = Kind::Other;  // full or over quota; past the file size limit; the device failed
  std::string text;         // the system's description
};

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

  bool is_open() const { return handle_.valid(); }
  // All `n` bytes at the end; nothing, or the system's description of the failure.
  std::optional<std::string> append(const void* data, size_t n);
  // All `n` bytes at `offset`, leaving the end where it is.
  bool write_at(uint64_t offset, const void* data, size_t n);
  // Cuts the file to `size` bytes (a write that went in only in part); false on failure.
  bool truncate(uint64_t size);
  // The first write (append or write_at) the system refused, if any.
  const std::optional<WriteError>& first_failure() const { return first_failure_; }
  // False when the system reported a failure; closing twice does nothing.
  bool close() { return !handle_.close(); }
  // The same, with the system's description of the failure.
  std::optional<std::string> close_reporting() { return handle_.close(); }

 private:
  explicit WriteFile(intptr_t handle) : handle_(handle) {}
  void failed(int error);
  platform::OwnedHandle handle_;
  std::optional<WriteError> first_failure_;
};

}  // namespace tessaran::files
