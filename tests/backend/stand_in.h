// The local stand-in service (node local-service/server.mjs) on a free port, for
// one test suite; its exchange control is scripted through the HTTP client.
#pragma once

#include "backend/backend_fixture.h"
#include "net/http.h"

#include <memory>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace tessaran::testing {

inline std::string source_dir() {
  if (const char* d = std::getenv("TESSARAN_SOURCE_DIR")) return d;
  return TESSARAN_SOURCE;
}

class StandIn {
 public:
  StandIn() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string script = source_dir() + "/local-service/server.mjs";
    const char* argv[] = {"node", script.c_str(), "--port", "0", nullptr};
    if (posix_spawnp(&pid_, "node", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cannot start node");
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    char line[256] = {0};
    if (!std::fgets(line, sizeof line, out_)) throw std::runtime_error("stand-in printed nothing");
    std::string l(line);
    auto at = l.find("http://");
    if (at == std::string::npos) throw std::runtime_error("unexpected first line: " + l);
    origin = l.substr(at);
    while (!origin.empty() && (origin.back() == '\n' || origin.back() == '\r')) origin.pop_back();
    drain_ = std::thread([f = out_] {
      char buf[512];
      while (std::fgets(buf, sizeof buf, f)) {
      }
    });
  }
  ~StandIn() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    drain_.join();
    std::fclose(out_);
  }

  nlohmann::json control(const nlohmann::json& body) { return call("POST", "/__control/exchange", body.dump()); }
  nlohmann::json log() { return call("GET", "/__control/exchange", ""); }
  void reset() { call("POST", "/__control/reset", "{}"); }

  nlohmann::json call(const std::string& method, const std::string& path, const std::string& body) {
    http::Request r;
    r.method = method;
    r.url = origin + path;
    r.body = body;
    if (!body.empty()) r.headers = {{"Content-Type", "application/json"}};
    auto res = http::send(r);
    if (auto* e = std::get_if<http::Error>(&res)) throw std::runtime_error("control: " + e->message);
    return nlohmann::json::parse(std::get<http::Response>(res).body);
  }

  std::string origin;

 private:
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
  std::thread drain_;
};

// A signed-in state whose backend is the stand-in (one per test suite).
class ExchangeTest : public BackendTest {
 protected:
  static constexpr const char* kToken = "exchange-test-token";
  static void SetUpTestSuite() { service_ = std::make_unique<StandIn>(); }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override {
    BackendTest::SetUp();
    service_->reset();
    std::lock_guard lock(state->auth->mutex);
    state->auth->value.id_token = kToken;
    state->auth->value.refresh_token = "refresh";
    state->auth->value.expires_at = BootClock::now() + std::chrono::hours(1);
    std::unique_lock w(state->api_base_url_override->mutex);
    state->api_base_url_override->value = service_->origin;
  }
  nlohmann::json requests() { return service_->log()["requests"]; }
  static inline std::unique_ptr<StandIn> service_;
};

}  // namespace tessaran::testing
