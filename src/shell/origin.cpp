/*
 * Tests by prefix whether an address belongs to an origin.
 */
#include "shell/origin.h"

#include <string_view>

namespace tessaran::shell {
namespace {

bool on(std::string_view u, std::string_view origin) {
  // Without the look at the next character, a longer host name that merely begins with the origin
  // would match.
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                                  u[origin.size()] == '?' || u[origin.size()] == '#');
}

}  // namespace

bool on_origin(const char* uri, bool development) {
  if (!uri) return false;
  std::string_view dev(kDevelopmentUrl);
  // Compared without its last character, so kDevelopmentUrl must end in one slash.
  return on(uri, kOrigin) || (development && on(uri, dev.substr(0, dev.size() - 1)));
}

}  // namespace tessaran::shell
