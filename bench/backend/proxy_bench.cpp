// One GET through the REST proxy command (token step, URL checks, a new client,
// the reply's wrapping) against the same request made directly with a new
// libcurl handle, both against one loopback server.
#include "fakes/command_harness.h"
#include "net/test_server.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

using namespace tessaran;

testing::TestServer& server() {
  static testing::TestServer s([](const testing::RawRequest&) {
    return testing::Reply{testing::http_reply(200, R"({"sessions":[{"id":"s1","title":"x"}]})",
                                              "Content-Type: application/json\r\n", "OK")};
  });
  return s;
}

std::shared_ptr<AppState> signed_in_state() {
  BackendConfig cfg;
  cfg.default_api_base_url = server().origin();
  auto state = AppState::create_with(cfg, AudioCache{"/nonexistent"});
  std::lock_guard lock(state->auth->mutex);
  auto& a = state->auth->value;
  a.id_token = "bench-id-token";
  a.refresh_token = "bench-refresh-token";
  a.expires_at = BootClock::now() + std::chrono::hours(1);
  a.is_authenticated = true;
  return state;
}

void ProxyApiGet(benchmark::State& st) {
  auto state = signed_in_state();
  auto app = std::make_shared<testing::FakeApp>();
  for (auto _ : st) {
    auto r = testing::call_command("api_get", R"({"path":"/sessions"})", state, app);
    if (!r.ok) st.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  }
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void DirectCurl(benchmark::State& st) {
  std::string url = server().origin() + "/sessions";
  for (auto _ : st) {
    CURL* h = curl_easy_init();
    std::string body;
    curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-id-token");
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(h) != CURLE_OK) st.SkipWithError("request failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    benchmark::DoNotOptimize(body);
  }
}

}  // namespace

BENCHMARK(DirectCurl)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(ProxyApiGet)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
