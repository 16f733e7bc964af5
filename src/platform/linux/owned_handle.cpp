/*
 * Closes an owned descriptor once and reports a failure as text.
 */
#include "platform/owned_handle.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaran::platform {

std::optional<std::string> OwnedHandle::close() {
  if (handle_ < 0) return std::nullopt;
  // The member becomes -1 before the result is known, so a second call cannot close a number the
  // system has since reused.
  const bool ok = ::close(static_cast<int>(std::exchange(handle_, -1))) == 0;
  if (!ok) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace tessaran::platform
