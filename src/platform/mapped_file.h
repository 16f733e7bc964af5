// A file mapped read-only, read front to back; the pages behind its reader can be
// handed back to the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tessaran::files {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  // Nothing, or the system's description of the failure.
  std::optional<std::string> map(const std::filesystem::path& path);
  std::span<const uint8_t> bytes() const { return {base_, size_}; }
  // The whole pages before `p` are not read again.
  void release_before(const uint8_t* p);

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0, released_ = 0;
};

}  // namespace tessaran::files
