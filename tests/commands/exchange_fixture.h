// The backend-exchange tests against the local stand-in service (one per test
// suite): a signed-in state whose backend is the stand-in, and readers of the
// requests the stand-in's exchange logged.
#pragma once

#include "commands/backend_fixture.h"
#include "fakes/local_service.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <map>
#include <memory>
#include <string>

namespace tessaran::testing {

class ExchangeTest : public BackendTest {
 protected:
  static constexpr const char* kToken = "exchange-test-token";
  static void SetUpTestSuite() { service_ = std::make_unique<LocalService>(); }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override {
    BackendTest::SetUp();
    service_->reset();
    auto lock = state->auth->lock();
    lock->id_token = kToken;
    lock->refresh_token = "refresh";
    lock->expires_at = BootClock::now() + std::chrono::hours(1);
    *state->api_base_url_override->write() = service_->origin();
  }

  // Every request the exchange got, oldest first.
  nlohmann::json requests() { return service_->exchange_log()["requests"]; }
  // Those whose path ends with `suffix`.
  nlohmann::json requests_to(const std::string& suffix) {
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : requests())
      if (r["path"].get<std::string>().ends_with(suffix)) out.push_back(r);
    return out;
  }
  // The PUT requests (the signed-URL storage), and the last of them (null when none).
  nlohmann::json put_requests() {
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : requests())
      if (r["method"] == "PUT") out.push_back(r);
    return out;
  }
  nlohmann::json last_put() {
    const nlohmann::json puts = put_requests();
    return puts.empty() ? nlohmann::json() : puts.back();
  }
  // A request's headers by lower-case name; repeated ones joined with ",".
  static std::map<std::string, std::string> headers_of(const nlohmann::json& req) {
    std::map<std::string, std::string> h;
    for (auto& kv : req["headers"]) {
      std::string k = kv[0];
      for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      h[k] += (h.count(k) ? "," : "") + kv[1].get<std::string>();
    }
    return h;
  }
  // The Authorization header of request `i`, empty when it had none.
  std::string sent_token(size_t i) {
    const nlohmann::json all = requests();
    for (const auto& h : all.at(i)["headers"])
      if (h[0] == "Authorization") return h[1];
    return {};
  }

  static inline std::unique_ptr<LocalService> service_;
};

}  // namespace tessaran::testing
