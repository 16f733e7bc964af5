// The local stand-in service (node local-service/server.mjs --port 0) on a port
// of its own for as long as the object lives, with calls to its control routes,
// and the settings that point the program's identity hosts at it.
//
// Header-only on purpose: it needs nothing but the HTTP client (tessaran_net),
// so test executables that do not link tessaran_fakes can use it too.
#pragma once

#include "net/http.h"
#include "process_guard.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessaran::testing {

// The program's identity and sign-in host settings at the stand-in under `origin`
// (for settings::replace; merge further keys onto it as needed).
inline nlohmann::json stand_in_settings(const std::string& origin) {
  return {{"identity_toolkit_url", origin + "/identitytoolkit"},
          {"secure_token_url", origin + "/securetoken"},
          {"google_auth_url", origin + "/oauth/o/oauth2/v2/auth"},
          {"google_token_url", origin + "/oauth/token"}};
}

class LocalService {
 public:
  // Starts the service from $TESSARAN_SOURCE_DIR (set by every test main) and
  // waits for the first line it prints, "listening <origin>". The service gets
  // SIGKILL when the thread that started it ends (a crashed test leaves no
  // service behind), so start it on the test's main thread.
  LocalService() {
    const char* src = std::getenv("TESSARAN_SOURCE_DIR");
    if (!src) throw std::runtime_error("TESSARAN_SOURCE_DIR is not set");
    const std::string script = std::string(src) + "/local-service/server.mjs";
    const char* argv[] = {"node", script.c_str(), "--port", "0", nullptr};
    int out[2];
    // Close-on-exec: no other child of the test process holds the pipe open.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until the exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], 1);  // the copy on 1 is not close-on-exec
      ::execvp("node", const_cast<char**>(argv));
      ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      throw std::runtime_error(std::string("could not start node: ") + std::strerror(fork_errno));
    }
    process_guard::watch(pid_, false);
    out_ = out[0];
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto at = line.find("http://");
    if (at == std::string::npos) {
      stop();
      throw std::runtime_error("stand-in did not start: " + (line.empty() ? "no output (node on PATH?)" : line));
    }
    origin_ = line.substr(at);
    // Whatever it prints later is read away, so that a full pipe never blocks it.
    drain_ = std::thread([fd = out_] {
      char buf[512];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  ~LocalService() { stop(); }
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  const std::string& origin() const { return origin_; }

  // One request with an optional JSON body; the reply parsed, null when empty.
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) const {
    http::Request req;
    req.method = method;
    req.url = origin_ + path;
    if (!body.is_null()) {
      req.headers = {{"Content-Type", "application/json"}};
      req.body = body.dump();
    }
    auto r = http::send(req);
    if (auto* e = r.error_if()) throw std::runtime_error("control call failed: " + e->message);
    const auto& resp = r.value();
    return resp.body.empty() ? nlohmann::json() : nlohmann::json::parse(resp.body);
  }
  nlohmann::json post(const std::string& path, const nlohmann::json& body = nlohmann::json::object()) const {
    return call("POST", path, body);
  }
  nlohmann::json get(const std::string& path) const { return call("GET", path); }

  // Every part back to its start state (test features off again).
  void reset() const { post("/__control/reset"); }

  // Test features on or off, e.g. {{"modelHub", true}}: the model hub serves its test
  // files only while that one is on.
  void features(const nlohmann::json& switches) const { post("/__control", {{"features", switches}}); }

  // The backend exchange: scripted answers (POST /__control/exchange) and the log
  // of what reached it ({requests, frames, storage, connections}).
  nlohmann::json script_exchange(const nlohmann::json& script) const { return post("/__control/exchange", script); }
  nlohmann::json exchange_log() const { return get("/__control/exchange"); }

  // The identity service: switches (merged), a session made for `uid` (the
  // reply: idToken, refreshToken, expiresIn), the requests it got, oldest first,
  // and the release of refreshes held by the holdRefresh switch.
  void identity(const nlohmann::json& switches) const { post("/__control/identity", switches); }
  nlohmann::json identity_session(const std::string& uid,
                                  const nlohmann::json& profile = nlohmann::json::object()) const {
    nlohmann::json body = profile;
    body["uid"] = uid;
    return post("/__control/identity/session", body);
  }
  nlohmann::json identity_requests() const { return get("/__control/identity/requests"); }
  void release_identity() const { post("/__control/identity/release"); }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
      process_guard::release(pid_, false);
      pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::thread drain_;
  std::string origin_;
};

}  // namespace tessaran::testing
