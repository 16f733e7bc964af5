/*
 * Maps a whole file read-only for a front-to-back pass, and lets the reader hand back the pages it
 * has finished with.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaran::files {

MappedFile::~MappedFile() {
  if (base_) ::munmap(base_, size_);
}

// Returns nothing on success. An empty file also succeeds but stays unmapped, because mmap rejects
// a length of zero. The mapping outlives the descriptor, which is closed on each path after the
// open.
std::optional<std::string> MappedFile::map(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  struct stat st {};
  std::optional<std::string> error;
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
  } else if (st.st_size > 0) {
    void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      error = std::strerror(errno);
    } else {
      base_ = static_cast<uint8_t*>(m);
      size_ = size_t(st.st_size);
      ::madvise(base_, size_, MADV_SEQUENTIAL);
    }
  }
  ::close(fd);
  return error;
}

void MappedFile::release_before(const uint8_t* p) {
  static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  // Rounded down so that the page holding `p` stays: with 4096-byte pages, offset 10000 gives
  // 8192. `p` must point into the mapping or just past its end.
  const size_t upto = size_t(p - base_) / page * page;
  if (upto > released_) {
    ::madvise(base_ + released_, upto - released_, MADV_DONTNEED);
    // Moves forward only, so each page is dropped once; reading it again would load it from the
    // file.
    released_ = upto;
  }
}

}  // namespace tessaran::files
