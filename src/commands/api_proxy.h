// The REST proxy's shared steps: the backend URL of a page path, the token step,
// and the decoding of reply bodies.
#pragma once

#include "state.h"
#include "support/outcome.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran {

// A fresh ID token: "Not authenticated" without both tokens; a failed refresh
// gives its message after `refresh_prefix` ("" for the proxy, "Token refresh
// failed: " for the uploader). The result is written back into AuthState only
// when no sign-in or sign-out happened meanwhile. With `account`: auth::kOtherAccount
// unless that account is signed in.
Outcome<std::string> valid_id_token(const AppState& state, std::string_view refresh_prefix = {},
                                    const std::optional<std::string>& account = std::nullopt);

// base + path, when `path` begins with "/", holds no CR, LF or NUL, and the
// result keeps the base's scheme, host and port; otherwise the refusal text.
Outcome<std::string> backend_url(const std::string& base, std::string_view path);

// 120 s for POSTs under "/v1/chat/" and "/imports/youtube", else 30 s.
std::chrono::seconds proxy_timeout(std::string_view method, std::string_view path);

// Body bytes as UTF-8 text, decoded with the charset of `content_type` (UTF-8
// when none or unknown); undecodable bytes become U+FFFD.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type);
// The same, keeping the bytes' own buffer when they are already valid UTF-8.
std::string decode_body(std::string&& bytes, const std::optional<std::string>& content_type);

// Server-sent-event blocks: bytes in, complete blocks (before each "\n\n")
// out, each decoded as UTF-8 once whole.
class SseSplitter {
 public:
  std::vector<std::string> feed(std::string_view bytes);

 private:
  std::string pending_;
  size_t searched_ = 0;  // pending_ before this holds no "\n\n"
};

}  // namespace tessaran
