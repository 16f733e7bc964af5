// Runs the local stand-in service (node local-service/server.mjs --port 0) for
// the length of a test suite, with helpers for its control routes.
#pragma once

#include "net/http.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern char** environ;

namespace tessaran::testing {

class LocalService {
 public:
  LocalService() {
    const char* src = std::getenv("TESSARAN_SOURCE_DIR");
    const std::string script = std::string(src ? src : ".") + "/local-service/server.mjs";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"node", script.c_str(), "--port", "0", nullptr};
    if (posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("could not start node");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    out_ = out[0];
    const auto at = line.find("http://");
    if (at == std::string::npos) throw std::runtime_error("stand-in did not start: " + line);
    origin_ = line.substr(at);
  }
  ~LocalService() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }
  const std::string& origin() const { return origin_; }

  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) const {
    http::Request req;
    req.method = method;
    req.url = origin_ + path;
    if (!body.is_null()) {
      req.headers = {{"Content-Type", "application/json"}};
      req.body = body.dump();
    }
    auto r = http::send(req);
    if (auto* e = std::get_if<http::Error>(&r)) throw std::runtime_error("control call failed: " + e->message);
    const auto& resp = std::get<http::Response>(r);
    return resp.body.empty() ? nlohmann::json() : nlohmann::json::parse(resp.body);
  }
  nlohmann::json post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) const {
    return call("POST", path, body);
  }
  nlohmann::json get(const std::string& path) const { return call("GET", path); }
  void reset() const { post("/__control/reset"); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string origin_;
};

}  // namespace tessaran::testing
