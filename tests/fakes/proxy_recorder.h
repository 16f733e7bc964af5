// A loopback listener that every transfer of the process reaches as its HTTP
// proxy (http_proxy and https_proxy, nothing exempt): it answers 200 to each
// request and records where the client meant to go.
#pragma once

#include "fakes/test_server.h"
#include "support/url.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tessaran::testing {

class ProxyRecorder {
 public:
  ProxyRecorder() : server_([](const RawRequest&) { return Reply{http_reply(200, "{}", "Content-Type: application/json\r\n")}; }) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    const std::string origin = server_.origin();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY"}) ::setenv(name, origin.c_str(), 1);
    for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }
  ~ProxyRecorder() {
    for (size_t i = 0; i < std::size(kNames); ++i)
      saved_[i] ? ::setenv(kNames[i], saved_[i]->c_str(), 1) : ::unsetenv(kNames[i]);
  }
  ProxyRecorder(const ProxyRecorder&) = delete;
  ProxyRecorder& operator=(const ProxyRecorder&) = delete;

  struct Visit {
    std::string host;  // serialised as the URL parser does ("127.0.0.1", "[::1]")
    uint16_t port = 0;
    std::string authorization;
    RawRequest raw;
  };
  // Where each request went: the absolute target of a proxied request, or the
  // host and port of a CONNECT; a target that names no host leaves host empty.
  std::vector<Visit> visits() const {
    std::vector<Visit> out;
    for (const auto& r : server_.requests()) {
      Visit v{{}, 0, r.header("Authorization"), r};
      const std::string target = r.method == "CONNECT" ? "https://" + r.target + "/" : r.target;
      if (auto u = url::parse(target); u && u.value().host) {
        v.host = *u.value().host;
        v.port = u.value().port_or_default();
      }
      out.push_back(std::move(v));
    }
    return out;
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                                           "all_proxy", "ALL_PROXY"};
  TestServer server_;
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace tessaran::testing
