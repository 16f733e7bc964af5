/*
 * Checks an id for forbidden dots and bytes; read as unsigned, bytes from 0x80 up pass.
 */
#include "support/session_id.h"

namespace tessaran {

bool valid_session_id(std::string_view id) {
  if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return false;
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace tessaran
