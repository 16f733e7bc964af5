// Regular files opened for reading (or for rewriting in place), and whole-file
// reads. Anything that is not a regular file (a folder, a device, a pipe, a
// socket) is refused with kNotRegularFile, so that a reader never waits on a pipe
// nor takes a folder's size for a file's.
#pragma once

#include "platform/owned_handle.h"
#include "support/outcome.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessaran::files {

inline constexpr const char* kNotRegularFile = "not a regular file";

struct Opening {
  bool writable = false;      // read and write, never created
  bool through_links = true;  // false: a symbolic link at `path` is refused
};

class RegularFile {
 public:
  // The system's description of a failure, or kNotRegularFile.
  static Outcome<RegularFile> open(const std::filesystem::path& path, const Opening& how = {});

  // The length when it was opened.
  uint64_t size() const { return size_; }
  // Up to `n` bytes at `offset`: how many (0 at the end), or the system's text.
  Outcome<size_t> read_at(uint64_t offset, void* into, size_t n);
  // All `n` bytes at `offset`; nothing, or the system's text.
  std::optional<std::string> write_at(uint64_t offset, const void* data, size_t n);
  // The file's identity (device and inode), to tell whether a path still names it.
  std::pair<uint64_t, uint64_t> identity() const { return identity_; }

 private:
  RegularFile(platform::OwnedHandle handle, uint64_t size, std::pair<uint64_t, uint64_t> identity)
      : handle_(std::move(handle)), size_(size), identity_(identity) {}
  platform::OwnedHandle handle_;
  uint64_t size_ = 0;
  std::pair<uint64_t, uint64_t> identity_;
};

// Reads the whole regular file into a buffer that `grow(n)` makes n bytes long
// (and whose start it returns), up to its end however its length changes
// meanwhile; the size is then what was read. The system's error text, or
// kNotRegularFile.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             const std::function<char*(size_t)>& grow);

// The same into a std::string or a byte vector.
template <class Container>
std::optional<std::string> read_whole_file(const std::filesystem::path& path, Container& out) {
  auto e = read_regular_file(path, [&out](size_t n) {
    out.resize(n);
    return reinterpret_cast<char*>(out.data());
  });
  if (e) out.clear();
  return e;
}

}  // namespace tessaran::files
