// The REST proxy against a direct libcurl request, both against one loopback
// server and timed by the wall clock:
// - one GET through the registry (as the page calls `api_get`) against the same
//   request made with a new libcurl handle, on a server that keeps connections
//   open as a real backend does; the same against a server that closes every
//   connection, a direct request on one reused handle, the registry's own hop,
//   the command body on the calling thread and the HTTP client alone break the
//   difference down;
// - `api_get` of a 40 B, 1 KB and 1 MB JSON body against the same body fetched on
//   one reused libcurl handle, call by call in alternation (the subject first in
//   every other round), medians of the single calls (goal 1.3x);
// - a long chat stream through `api_stream_post` against the same body read by a
//   plain write callback that splits it on blank lines;
// - the pairs with goals alternate call by call within one benchmark; the
//   breakdown benchmarks run one after the other.
#include "compare.h"
#include "../common/figures.h"
#include "fakes/keep_alive_server.h"
#include "fakes/command_harness.h"
#include "net/http.h"
#include "support/runtime.h"
#include "fakes/test_server.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <thread>

namespace {

using namespace tessaran;

constexpr const char* kToken = "bench-id-token";

constexpr const char* kSessions = R"({"sessions":[{"id":"s1","title":"x"}]})";

testing::KeepAliveServer& server() {
  static testing::KeepAliveServer s(kSessions);
  return s;
}

// One request per connection, "Connection: close" on every answer.
testing::TestServer& closing_server() {
  static testing::TestServer s(
      [](const testing::RawRequest&) {
        return testing::Reply{testing::http_reply(200, kSessions, "Content-Type: application/json\r\n", "OK")};
      },
      nullptr, /*record=*/false);
  return s;
}

std::shared_ptr<AppState> signed_in_state(const std::string& origin) {
  BackendConfig cfg;
  cfg.default_api_base_url = origin;
  auto state = AppState::create_with(cfg, AudioCache{"/nonexistent"});
  auto lock = state->auth->lock();
  auto& a = *lock;
  a.id_token = kToken;
  a.refresh_token = "bench-refresh-token";
  a.expires_at = BootClock::now() + std::chrono::hours(1);
  a.is_authenticated = true;
  return state;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A new handle per request with the proxy's URL and headers; no signal
// handling, as in any threaded program.
template <class Body>
bool direct_request(const std::string& url, curl_write_callback write, Body* into, const char* post = nullptr,
                    CURL* reused = nullptr) {
  CURL* h = reused ? reused : curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kToken).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  if (post) headers = curl_slist_append(headers, "Accept: text/event-stream");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (post) curl_easy_setopt(h, CURLOPT_POSTFIELDS, post);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, into);
  const bool ok = curl_easy_perform(h) == CURLE_OK;
  curl_slist_free_all(headers);
  if (!reused) curl_easy_cleanup(h);
  return ok;
}

void direct_curl(benchmark::State& st, const std::string& origin) {
  const std::string url = origin + "/sessions";
  for (auto _ : st) {
    std::string body;
    if (!direct_request(url, collect, &body)) st.SkipWithError("request failed");
    benchmark::DoNotOptimize(body);
  }
}

void DirectCurl(benchmark::State& st) { direct_curl(st, server().origin()); }
void DirectCurlClosing(benchmark::State& st) { direct_curl(st, closing_server().origin()); }

// One handle for every request, so its connection is reused.
void DirectCurlReused(benchmark::State& st) {
  const std::string url = server().origin() + "/sessions";
  CURL* h = curl_easy_init();
  for (auto _ : st) {
    std::string body;
    if (!direct_request(url, collect, &body, nullptr, h)) st.SkipWithError("request failed");
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(h);
}

void proxy_api_get(benchmark::State& st, const std::string& origin) {
  auto state = signed_in_state(origin);
  auto app = std::make_shared<testing::FakeApp>();
  for (auto _ : st) {
    auto r = testing::call_command(testing::table_of<register_api_proxy>(), "api_get", R"({"path":"/sessions"})", state, app);
    if (!r.ok) st.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void ProxyApiGet(benchmark::State& st) {
  const long before = server().connections();
  proxy_api_get(st, server().origin());
  st.counters["connections"] = double(server().connections() - before);
}
void ProxyApiGetClosing(benchmark::State& st) { proxy_api_get(st, closing_server().origin()); }

// A JSON body of exactly `size` bytes: session rows, then padding.
std::string json_body(size_t size) {
  std::string b = R"({"sessions":[)";
  for (int i = 0;; ++i) {
    std::string row = (i ? "," : "") + std::string(R"({"id":"s)") + std::to_string(100000 + i) +
                      R"(","title":"週次ミーティング \"定例\" )" + std::to_string(i) +
                      R"(","createdAt":"2026-12-01T10:00:00Z","durationMs":3600000,"tags":["会議","要約"]})";
    if (b.size() + row.size() + 12 > size) break;
    b += row;
  }
  b += R"(],"pad":")";
  b.append(size - b.size() - 2, 'x');
  return b + "\"}";
}

void ApiGetVsReusedHandle(benchmark::State& st) {
  const size_t size = size_t(st.range(0));
  const std::string body = json_body(size);
  testing::KeepAliveServer sized(body);
  const std::string url = sized.origin() + "/sessions";
  auto state = signed_in_state(sized.origin());
  auto app = std::make_shared<testing::FakeApp>();
  CURL* h = curl_easy_init();
  bool ok = true;
  const auto reference = [&] {
    std::string got;
    ok = direct_request(url, collect, &got, nullptr, h) && got.size() == size && ok;
  };
  const auto subject = [&] {
    auto r = testing::call_command(testing::table_of<register_api_proxy>(), "api_get", R"({"path":"/sessions"})", state, app);
    ok = r.ok && r.body.size() == size && ok;
  };
  // One call a turn: each call meets the pool as a page's call does, and a
  // shift of the machine's load hits both sides alike.
  const int rounds = size >= (1 << 20) ? 301 : 3001;
  for (auto _ : st) {
    const auto ab = bench::alternate(rounds, 1, reference, subject);
    st.SetIterationTime(ab.subject);
    st.counters["reused_handle_us"] = ab.reference * 1e6;
    st.counters["api_get_us"] = ab.subject * 1e6;
    st.counters["ratio"] = ab.ratio();
    std::printf("api_get %zu B: %.1f us, reused handle %.1f us, %.2fx (goal at most 1.30x: %s; %s; %ld connections, "
                "%d pool threads)\n",
                size, ab.subject * 1e6, ab.reference * 1e6, ab.ratio(), ab.ratio() <= 1.3 ? "met" : "not met",
                bench::load_note().c_str(), sized.connections(), rt::blocking_threads());
    std::fflush(stdout);
  }
  curl_easy_cleanup(h);
  if (!ok) st.SkipWithError("a request failed or the body differs");
}

// The registry's hop alone, around a body that answers at once or one that
// blocks about as long as a request does (against the same wait inline).
constexpr auto kBlocked = std::chrono::microseconds(150);

void registry_hop(benchmark::State& st, CommandBody body) {
  CommandTable table;
  table.add("hop", std::move(body));
  auto state = signed_in_state(server().origin());
  auto app = std::make_shared<testing::FakeApp>();
  for (auto _ : st)
    benchmark::DoNotOptimize(testing::call_command(table, "hop", "{}", state, app, std::chrono::seconds(30)));
}

void RegistryHop(benchmark::State& st) {
  registry_hop(st, [](CommandContext&) { return Reply::ok(nullptr); });
}

void RegistryHopBlocked(benchmark::State& st) {
  registry_hop(st, [](CommandContext&) {
    std::this_thread::sleep_for(kBlocked);
    return Reply::ok(nullptr);
  });
}

void BlockedInline(benchmark::State& st) {
  for (auto _ : st) std::this_thread::sleep_for(kBlocked);
}

void ProxyBodyInline(benchmark::State& st) {
  auto state = signed_in_state(server().origin());
  auto app = std::make_shared<testing::FakeApp>();
  const CommandBody* body = testing::table_of<register_api_proxy>().find("api_get");
  for (auto _ : st) {
    CommandContext ctx{"api_get", Args("api_get", Payload::json(R"({"path":"/sessions"})")), state, app, "main"};
    Reply r = (*body)(ctx);
    if (!r.is_ok()) st.SkipWithError(r.body().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void HttpClientOnly(benchmark::State& st) {
  http::Request req;
  req.url = server().origin() + "/sessions";
  req.headers = {{"Authorization", std::string("Bearer ") + kToken}, {"Content-Type", "application/json"}};
  req.timeout = std::chrono::seconds(30);
  req.redirects = http::Redirects::Follow;
  for (auto _ : st) {
    auto r = http::send(req);
    if (!r.ok()) st.SkipWithError("request failed");
    benchmark::DoNotOptimize(r);
  }
}

// A long chat answer: 20,000 small data blocks, as the backend writes them.
constexpr int kEvents = 20'000;

testing::TestServer& stream_server() {
  static const std::string body = [] {
    std::string b = ": stream\n\n";
    for (int i = 0; i < kEvents; ++i)
      b += R"(data: {"type":"delta","text":"word )" + std::to_string(i) + "\"}\n\n";
    return b;
  }();
  static testing::TestServer s(
      [](const testing::RawRequest&) {
        return testing::Reply{testing::http_reply(200, body, "Content-Type: text/event-stream\r\n", "OK")};
      },
      nullptr, /*record=*/false);
  return s;
}

// Counts the events instead of handing them to a window.
class CountingApp : public testing::FakeApp {
 public:
  void emit_json(std::string_view, std::string) override { events.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<long> events{0};
};

void ProxyChatStream(benchmark::State& st) {
  auto state = signed_in_state(stream_server().origin());
  auto app = std::make_shared<CountingApp>();
  for (auto _ : st) {
    auto r = testing::call_command(testing::table_of<register_api_proxy>(), "api_stream_post", R"({"path":"/v1/chat/stream","body":{"message":"hi"}})",
                                   state, app);
    if (!r.ok) st.SkipWithError(r.body.c_str());
  }
  if (app->events != long(st.iterations()) * kEvents) st.SkipWithError("events lost");
  st.SetItemsProcessed(int64_t(app->events));
}

struct Blocks {
  std::string pending;
  long events = 0;
};

size_t split_blocks(char* data, size_t size, size_t n, void* user) {
  auto* b = static_cast<Blocks*>(user);
  b->pending.append(data, size * n);
  size_t start = 0;
  for (size_t at; (at = b->pending.find("\n\n", start)) != std::string::npos; start = at + 2)
    if (b->pending.compare(start, 6, "data: ") == 0) ++b->events;
  b->pending.erase(0, start);
  return size * n;
}

void DirectSse(benchmark::State& st) {
  const std::string url = stream_server().origin() + "/v1/chat/stream";
  long events = 0;
  for (auto _ : st) {
    Blocks b;
    if (!direct_request(url, split_blocks, &b, R"({"message":"hi"})")) st.SkipWithError("request failed");
    events += b.events;
  }
  if (events != long(st.iterations()) * kEvents) st.SkipWithError("events lost");
  st.SetItemsProcessed(events);
}

// Prints one alternated pair with its ratio and the load.
void print_pair(const char* what, const bench::Alternated& ab, const char* unit, double scale, double goal = 0) {
  std::printf("%s: %.1f %s, reference %.1f %s, %.2fx", what, ab.subject * scale, unit, ab.reference * scale, unit,
              ab.ratio());
  if (goal > 0) std::printf(" (goal at most %.2fx: %s)", goal, ab.ratio() <= goal ? "met" : "not met");
  std::printf("; %s\n", bench::load_note().c_str());
  std::fflush(stdout);
}

// `api_get` against a new libcurl handle per request, on the keep-alive server,
// and the chat stream against the plain splitting callback: call by call in
// alternation, medians.
void ApiGetVsNewHandle(benchmark::State& st) {
  auto state = signed_in_state(server().origin());
  auto app = std::make_shared<testing::FakeApp>();
  const std::string url = server().origin() + "/sessions";
  for (auto _ : st) {
    const auto ab = bench::alternate(
        2001, 1, [&] { std::string body; direct_request(url, collect, &body); },
        [&] { testing::call_command(testing::table_of<register_api_proxy>(), "api_get", R"({"path":"/sessions"})", state, app); });
    st.SetIterationTime(ab.subject);
    print_pair("api_get (keep-alive server) against a new handle per request", ab, "us", 1e6, 1.3);
  }
}

void ChatStreamVsDirect(benchmark::State& st) {
  auto state = signed_in_state(stream_server().origin());
  auto app = std::make_shared<CountingApp>();
  const std::string url = stream_server().origin() + "/v1/chat/stream";
  for (auto _ : st) {
    const auto ab = bench::alternate(
        21, 1, [&] { Blocks b; direct_request(url, split_blocks, &b, R"({"message":"hi"})"); },
        [&] {
          testing::call_command(testing::table_of<register_api_proxy>(), "api_stream_post",
                                R"({"path":"/v1/chat/stream","body":{"message":"hi"}})", state, app);
        });
    st.SetIterationTime(ab.subject);
    print_pair("api_stream_post of 20,000 events against a plain splitting callback", ab, "ms", 1e3);
  }
}

}  // namespace

BENCHMARK(ApiGetVsReusedHandle)->Arg(40)->Arg(1024)->Arg(1 << 20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ApiGetVsNewHandle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ChatStreamVsDirect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DirectCurl)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ProxyApiGet)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(DirectCurlReused)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(DirectCurlClosing)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(ProxyApiGetClosing)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(RegistryHop)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(ProxyBodyInline)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(HttpClientOnly)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(RegistryHopBlocked)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BlockedInline)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(DirectSse)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ProxyChatStream)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The breakdown, run one after the other (the goals are judged on the alternated pairs above).
static const bool ratios = tessaran::bench::compare("ProxyApiGet", "DirectCurl") &&
                           tessaran::bench::compare("ProxyApiGet", "DirectCurlReused") &&
                           tessaran::bench::compare("ProxyApiGetClosing", "DirectCurlClosing") &&
                           tessaran::bench::compare("RegistryHop", "DirectCurl") &&
                           tessaran::bench::compare("RegistryHopBlocked", "BlockedInline") &&
                           tessaran::bench::compare("ProxyBodyInline", "DirectCurl") &&
                           tessaran::bench::compare("HttpClientOnly", "DirectCurl") &&
                           tessaran::bench::compare("ProxyChatStream", "DirectSse");
