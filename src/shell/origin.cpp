#include "shell/origin.h"

#include "shell/config.h"

#include <string_view>

namespace tessaran::shell {

bool on_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri), origin(kOrigin);
  return u.substr(0, origin.size()) == origin && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                                  u[origin.size()] == '?' || u[origin.size()] == '#');
}

}  // namespace tessaran::shell
