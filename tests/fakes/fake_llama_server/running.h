// The fake language-model server started as another program would start it, for
// tests and benchmarks.
#pragma once

#include "assistant/sidecar.h"
#include "fakes/eventually.h"
#include "platform/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaran::testing {

inline uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

inline std::filesystem::path fake_server_program() {
  const char* build = std::getenv("TESSARAN_BUILD_DIR");
  return std::filesystem::path(build ? build : ".") / "fake-llama-server";
}

// The fake on `port` (the port the settings name), once it answers its health
// check; nothing, with `error` set, when it does not start or never answers.
inline std::optional<process::Child> start_fake_server(uint16_t port, std::string& error) {
  process::SpawnOptions o;
  o.argv = {fake_server_program().string(), "--host", "127.0.0.1", "--port", std::to_string(port)};
  auto child = process::Child::spawn(o);
  if (!child) {
    error = child.error();
    return std::nullopt;
  }
  if (eventually([] { return assistant::check_sidecar_health(); }, std::chrono::seconds(30),
                 std::chrono::milliseconds(20)))
    return child.take();
  error = "the fake server did not answer its health check";
  child->terminate();
  child->wait();
  return std::nullopt;
}

}  // namespace tessaran::testing
