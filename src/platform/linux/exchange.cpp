/*
 * Swaps two paths with one renameat2 call, or with three plain renames where that call is not
 * supported.
 */
#include "platform/exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

namespace tessaran::files {

std::optional<std::string> exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return std::nullopt;
  int err = errno;
  // These codes mean that the exchange itself is unavailable; other errors would hit the plain
  // renames as well, so they are returned.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
    return std::error_code(err, std::generic_category()).message();
  // No atomic exchange on this file system: a -> parking, b -> a, parking -> b.
  std::filesystem::path parking = a;
  // Appended without a separator, so /x/app parks at /x/app.exchange, in the same parent folder.
  parking += ".exchange";
  std::error_code ec;
  std::filesystem::rename(a, parking, ec);
  if (ec) return ec.message();
  std::filesystem::rename(b, a, ec);
  if (ec) {
    std::error_code undo;
    std::filesystem::rename(parking, a, undo);
    return ec.message();
  }
  std::filesystem::rename(parking, b, ec);
  if (ec) {
    std::error_code undo;
    // Undone in reverse: `a` now holds what came from `b` and must move back before the parked
    // entry can return to `a`.
    std::filesystem::rename(a, b, undo);
    std::filesystem::rename(parking, a, undo);
    return ec.message();
  }
  return std::nullopt;
}

}  // namespace tessaran::files
