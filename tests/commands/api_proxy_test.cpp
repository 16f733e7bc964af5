#include "commands/exchange_fixture.h"
#include "commands/api_proxy.h"
#include "fakes/proxy_recorder.h"
#include "support/base64.h"
#include "support/json_text.h"
#include "support/log.h"
#include "support/url.h"
#include "support/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>


namespace tessaran {
namespace {

using nlohmann::json;
using testing::BackendTest;
using testing::ProxyRecorder;

class Proxy : public testing::ExchangeTest {
 protected:
  void script(const std::string& path, const json& answer) { service_->script_exchange({{"answers", {{path, answer}}}}); }
};

TEST_F(Proxy, WrappersForBodiesThatAreNotJson) {
  struct Case {
    const char* command;
    json answer;
    std::string expected;
  };
  const json plain = {{"status", 200}, {"body", "plain text"}, {"contentType", "text/plain"}};
  const json empty = {{"status", 204}};
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::vector<Case> cases = {
      {"api_get", plain, R"({"raw":"plain text","status":"ok"})"},
      {"api_post", plain, R"({"raw":"plain text","status":"ok"})"},
      {"api_put", plain, R"({"raw":"plain text","status":"ok"})"},
      {"api_patch", plain, R"({"raw":"plain text","status":"ok"})"},
      {"api_delete", plain, R"({"raw":"plain text","status":"ok"})"},
      {"api_get", empty, R"({"raw":"","status":"ok"})"},
      {"api_post", empty, R"({"raw":"","status":"ok"})"},
      {"api_patch", empty, R"({"raw":"","status":"ok"})"},
      {"api_put", empty, R"({"status":"ok"})"},
      {"api_delete", empty, R"({"status":"ok"})"},
      {"api_get", {{"body", "null"}}, "null"},
      // A JSON body passes as its own text: order, spacing and escapes kept, a BOM dropped.
      {"api_get", {{"body", "{\"b\":1, \"a\":[true,\"\\u00e9\"]}\n"}}, "{\"b\":1, \"a\":[true,\"\\u00e9\"]}\n"},
      {"api_get", {{"bodyBase64", "77u/WzFd"}}, "[1]"},
      {"api_get", {{"body", "[1]x"}}, R"({"raw":"[1]x","status":"ok"})"},
      // Bodies the fast check refuses and the full one accepts, or repairs first.
      {"api_get", {{"body", "[12345678901234567890123]"}}, "[12345678901234567890123]"},
      {"api_get", {{"body", deep}}, deep},
      {"api_get", {{"bodyBase64", "WyL/Il0="}}, "[\"\xEF\xBF\xBD\"]"},
      // JSON that the JSON library refuses but JSON.parse takes: passed as its text.
      {"api_get", {{"body", "[1e400]"}}, "[1e400]"},
      {"api_get", {{"body", R"([{"title":"a\ud800b"}])"}}, R"([{"title":"a\ud800b"}])"},
  };
  for (const auto& c : cases) {
    script("/__test/w", c.answer);
    json args = {{"path", "/__test/w"}};
    if (std::string(c.command) != "api_get" && std::string(c.command) != "api_delete") args["body"] = json::object();
    auto r = call(c.command, args);
    EXPECT_TRUE(r.ok) << c.command << " " << r.body;
    EXPECT_EQ(r.body, c.expected) << c.command << " " << c.answer.dump();
  }
}

TEST_F(Proxy, RequestCarriesTokenTypeAndBody) {
  log::testing::Capture logs;
  auto r = call("api_post", {{"path", "/__test/echo?q=1"}, {"body", nullptr}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.value()["body"], "null");
  EXPECT_EQ(r.value()["path"], "/__test/echo?q=1");
  ASSERT_TRUE(call("api_get", {{"path", "/__test/g"}}).ok);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    std::map<std::string, std::string> h;
    for (const auto& kv : req["headers"]) h[kv[0].get<std::string>()] = kv[1].get<std::string>();
    EXPECT_EQ(h["Authorization"], std::string("Bearer ") + kToken);
    EXPECT_EQ(h["Content-Type"], "application/json");
  }
  EXPECT_TRUE(logs.contains("[api_post] " + service_->origin() + "/__test/echo?q=1 -> 200",
                            "tessaran_desktop_lib::commands::api_proxy"));
  EXPECT_TRUE(logs.contains("[api_get] body: {", "tessaran_desktop_lib::commands::api_proxy"));
}

TEST_F(Proxy, CallerHeadersAndTheStatusOfASuccess) {
  script("/__test/s", {{"status", 201}, {"body", R"({"id":"x"})"}});
  auto r = call("api_post", {{"path", "/__test/s"},
                             {"body", json::object()},
                             {"withStatus", true},
                             {"headers",
                              {{"X-Idempotency-Key", "k1"}, {"authorization", "Bearer other"}, {"Content-Type", "text/plain"}}}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, R"({"data":{"id":"x"},"status":201})");
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto values = [&](std::string_view name) {  // of one header, any case
    std::vector<std::string> out;
    for (const auto& kv : reqs[0]["headers"])
      if (url::iequals_ascii(kv[0].get<std::string>(), name)) out.push_back(kv[1].get<std::string>());
    return out;
  };
  EXPECT_EQ(values("x-idempotency-key"), std::vector<std::string>{"k1"});
  EXPECT_EQ(values("authorization"), std::vector<std::string>{std::string("Bearer ") + kToken});
  EXPECT_EQ(values("content-type"), std::vector<std::string>{"application/json"});

  script("/__test/s", {{"status", 204}});
  EXPECT_EQ(call("api_delete", {{"path", "/__test/s"}, {"withStatus", true}}).body, R"({"data":{"status":"ok"},"status":204})");
  EXPECT_EQ(call("api_get", {{"path", "/__test/s"}, {"withStatus", true}}).body, R"({"data":{"raw":"","status":"ok"},"status":204})");

  const size_t before = requests().size();
  EXPECT_EQ(call("api_get", {{"path", "/__test/s"}, {"headers", {{"X-A", "a\r\nX-B: b"}}}}).body, "Invalid value of header X-A");
  EXPECT_EQ(call("api_get", {{"path", "/__test/s"}, {"headers", {{"Bad Name", "v"}}}}).body, "Invalid header name");
  EXPECT_EQ(requests().size(), before);
}

TEST_F(Proxy, FailureTextsAndTheirCut) {
  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "\xE3\x81\x82";  // あ
  std::string cut;
  for (int i = 0; i < 500; ++i) cut += "\xE3\x81\x82";
  script("/__test/e", {{"status", 500}, {"body", long_text}, {"contentType", "text/plain"}});
  EXPECT_EQ(call("api_get", {{"path", "/__test/e"}}).body, "500: " + cut);
  script("/__test/e", {{"status", 404}, {"body", R"({"error":"nope"})"}});
  auto r = call("api_delete", {{"path", "/__test/e"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, R"(404: {"error":"nope"})");

  script("/__test/cut", {{"status", 200}, {"pieces", json::array({{{"data", "{\"a\":"}}})}, {"drop", true}});
  auto broken = call("api_get", {{"path", "/__test/cut"}});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.body.rfind("Failed to read response: ", 0), 0u) << broken.body;

  *state->api_base_url_override->write() = "http://127.0.0.1:9";
  auto down = call("api_get", {{"path", "/x"}});
  EXPECT_EQ(down.body.rfind("Network error: ", 0), 0u) << down.body;
}

TEST_F(Proxy, BodiesDecodedByTheirCharset) {
  // "テスト" in Shift_JIS, and a stray byte in UTF-8.
  script("/__test/sj", {{"bodyBase64", "g2WDWINn"}, {"contentType", "text/plain"}, {"charset", "shift_jis"}});
  EXPECT_EQ(call("api_get", {{"path", "/__test/sj"}}).value()["raw"], "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
  script("/__test/bad", {{"bodyBase64", "b2v/aw=="}, {"contentType", "text/plain"}});
  EXPECT_EQ(call("api_get", {{"path", "/__test/bad"}}).value()["raw"], "ok\xEF\xBF\xBDk");
  // Another name of UTF-8, whose decoder leaves a sequence beyond U+10FFFF as it is.
  script("/__test/beyond", {{"bodyBase64", "b2v1npaEaw=="}, {"contentType", "text/plain"}, {"charset", "ISO-10646/UTF8/"}});
  EXPECT_EQ(call("api_get", {{"path", "/__test/beyond"}}).value()["raw"],
            "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDk");
}

TEST_F(Proxy, NoTokenAndRefusedPathsSendNothing) {
  log::testing::Capture logs;
  {
    auto lock = state->auth->lock();
    lock->refresh_token.reset();
  }
  EXPECT_EQ(call("api_get", {{"path", "/__test/a"}}).body, "Not authenticated");
  EXPECT_EQ(call("api_stream_post", {{"path", "/__test/a"}, {"body", json::object()}}).body, "Not authenticated");
  {
    auto lock = state->auth->lock();
    lock->refresh_token = "refresh";
  }
  for (std::string path : {std::string(""), std::string("__test/a"), std::string("/a\r\nX: y"), std::string("/a\nb"),
                           std::string("/a\0b", 4)}) {
    auto r = call("api_post", {{"path", path}, {"body", json::object()}});
    EXPECT_EQ(r.body, "Invalid API path") << json(path).dump();
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_FALSE(logs.contains("[api_get]"));
  EXPECT_FALSE(call("api_post", {{"path", "/__test/a"}}).ok);  // body missing
  EXPECT_TRUE(requests().empty());
}

TEST(ProxyUrl, KeepsTheBackendsOrigin) {
  EXPECT_EQ(backend_url("https://api.example.com/", "/v1/x").value(), "https://api.example.com//v1/x");
  EXPECT_EQ(backend_url("http://127.0.0.1:8000", "//other.example/x").value(),
            "http://127.0.0.1:8000//other.example/x");
  EXPECT_FALSE(backend_url("https://user@api.example.com", "/x").ok());
  EXPECT_FALSE(backend_url("not a url", "/x").ok());
}

TEST(ProxyTimeout, ChoiceByMethodAndPrefix) {
  struct Case {
    const char* method;
    const char* path;
    int seconds;
  };
  for (const auto& c : std::vector<Case>{{"POST", "/v1/chat/stream", 120},
                                        {"POST", "/v1/chats", 30},
                                        {"POST", "/v1/chat", 30},
                                        {"POST", "/imports/youtube", 120},
                                        {"POST", "/imports/youtube/x?url=1", 120},
                                        {"POST", "/V1/CHAT/x", 30},
                                        {"POST", "/IMPORTS/YOUTUBE", 30},
                                        {"GET", "/v1/chat/x", 30},
                                        {"PUT", "/imports/youtube", 30}})
    EXPECT_EQ(proxy_timeout(c.method, c.path).count(), c.seconds) << c.method << " " << c.path;
}

// ---- chat stream ----------------------------------------------------------------

TEST(SseSplitter, Table) {
  struct Case {
    const char* label;
    std::vector<std::string> pieces;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      {"block and blank line apart", {"data: {\"a\":1}", "\n", "\n"}, {"data: {\"a\":1}"}},
      {"two blocks in one piece", {"data: 1\n\ndata: 2\n\n"}, {"data: 1", "data: 2"}},
      {"CR LF never splits", {"data: 1\r\n\r\ndata: 2\r\n\r\n"}, {}},
      {"tail without blank line", {"data: 1\n\ndata: 2\n"}, {"data: 1"}},
      {"character split between pieces", {"data: \"\xE3\x81", "\x82\"\n\n"}, {"data: \"\xE3\x81\x82\""}},
      {"invalid byte replaced", {"data: \xFF\n\n"}, {"data: \xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SseSplitter s;
    std::vector<std::string> got;
    for (const auto& p : c.pieces)
      for (auto& b : s.feed(p)) got.push_back(b);
    EXPECT_EQ(got, c.blocks) << c.label;
  }
}

TEST(Utf8Lossy, MaximalIllFormedPrefixes) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ascii longer than eight bytes", "plain ascii longer than eight bytes"},
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},
      {"abcdefgh\xE3\x81\x82ijklmnop\xFF", "abcdefgh\xE3\x81\x82ijklmnop" + r},
      {"12345678\x80", "12345678" + r},
      {"\xC0\x80", r + r},
      {"\xED\xA0\x80x", r + r + r + "x"},
      {"tail \xE3\x81", "tail " + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8::lossy(in), out) << json(utf8::lossy(in)).dump();
}

// Which texts JSON.parse accepts, asked of node, the page's engine's kind: one
// text per line (as a JSON string), one digit per line back. Nothing without node.
std::optional<std::string> accepted_by_json_parse(const std::vector<std::string>& texts) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
  const auto file = std::filesystem::temp_directory_path() / ("json-texts-" + std::to_string(::getpid()));
  {
    std::ofstream out(file);
    for (const auto& t : texts) out << json(t).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }
  const std::string script =
      "const ts = require('fs').readFileSync(process.argv[1], 'utf8').split('\\n').slice(0, -1).map((l) => JSON.parse(l));"
      "process.stdout.write(ts.map((t) => { try { JSON.parse(t); return '1'; } catch { return '0'; } }).join(''));";
  FILE* p = ::popen(("node -e \"" + script + "\" '" + file.string() + "'").c_str(), "r");
  std::string flags;
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) flags.append(buf, n);
  if (p) ::pclose(p);
  std::filesystem::remove(file);
  return flags;
}

// The stream's check of data blocks accepts what JSON.parse accepts (with a leading
// byte-order mark, which the callers strip): on chosen texts and many small edits
// of them. Numbers beyond a double and unpaired surrogates are grammar.
TEST(JsonText, AcceptsWhatJsonParseAccepts) {
  const std::vector<std::string> samples = {
      R"({"type":"delta","text":"a \"b\" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00"})",
      R"([1,-0,0.5,-1.25e+10,2E-3,1e400,12345678901234567890123,true,false,null,[],{},[[{}]]])",
      " \t\r\n{\"a\" : [ 1 , { \"b\" : null } ] }\n ",
      R"({"t":"a\ud800b","u":"\udc00\ud800","v":"\ud800\u0041"})",
      "\xEF\xBB\xBF{}", "\"\xC3\xA9\"", "0", "\"\"",
      "", " ", "01", "1.", ".5", "+1", "-", "1e", "1e+", "tru", "nul", "[1,]", "{\"a\":1,}", "{,}", "{\"a\"}",
      "{1:2}", "[1 2]", "\"\\x\"", "\"\\u12g4\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"a\nb\"",
      "[1]]", "{} {}", "\xEF\xBB", "//c\n1", "'a'", "NaN", "[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]",
      "1e308", "1e309", "-1e309", "1e-400", "0.0000e999", "123e-999999999999999999999", "0.001e-400",
      std::string(10000, '[') + std::string(10000, ']'),
  };
  std::vector<std::string> texts = samples;
  const std::string alphabet = "{}[]\":,.-+eE0129 \\/untrfalse";
  std::minstd_rand rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string t = samples[rng() % 8];
    for (int edits = 1 + int(rng() % 3); edits > 0; --edits) {
      // Edits keep the text UTF-8: only ASCII bytes change, nothing lands inside a character.
      const size_t at = t.empty() ? 0 : rng() % t.size();
      const bool ascii = !t.empty() && static_cast<unsigned char>(t[at]) < 0x80;
      const bool boundary = t.empty() || (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80;
      switch (rng() % 3) {
        case 0: if (boundary) t.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (ascii) t.erase(at, 1); break;
        default: if (ascii) t[at] = alphabet[rng() % alphabet.size()];
      }
    }
    texts.push_back(std::move(t));
  }
  std::vector<std::string> unmarked;
  for (const auto& t : texts) unmarked.push_back(t.starts_with("\xEF\xBB\xBF") ? t.substr(3) : t);
  const auto accepted = accepted_by_json_parse(unmarked);
  if (!accepted) GTEST_SKIP() << "needs node";
  ASSERT_EQ(accepted->size(), texts.size());
  int disagreements = 0;
  for (size_t i = 0; i < texts.size(); ++i)
    if (is_json_text(texts[i]) != ((*accepted)[i] == '1') && ++disagreements <= 5) ADD_FAILURE() << texts[i];
  EXPECT_EQ(disagreements, 0);
  // The text ends at a NUL byte for C readers; after it there is no more of one value.
  EXPECT_FALSE(is_json_text(std::string("{}\0junk", 7)));
}

TEST_F(Proxy, ChatStreamEmitsDataBlocks) {
  json pieces = json::array({
      {{"base64", base64::encode("data: {\"type\":\"delta\",\"text\":\"\xE3\x81")}},
      {{"base64", base64::encode("\x82\"}")}, {"delayMs", 20}},
      {{"data", "\n\n"}, {"delayMs", 20}},
      {{"data", "data:{\"no\":\"space\"}\n\ndata: {\"two\":1}\nid: 3\n\n: comment\n\n"}},
      {{"data", "data: {\"type\":\"done\"}\n\ndata: {\"z\":\"tail\"}"}},
  });
  script("/__test/chat", {{"contentType", "text/event-stream"}, {"pieces", pieces}});
  auto r = call("api_stream_post", {{"path", "/__test/chat"}, {"body", {{"message", "hi"}}}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  auto events = app->events_named("chat-stream");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, json({{"type", "delta"}, {"text", "\xE3\x81\x82"}}));
  EXPECT_EQ(events[1].payload, json({{"type", "done"}}));
  auto req = requests().at(0);
  bool accept = false;
  for (const auto& kv : req["headers"]) accept |= kv[0] == "Accept" && kv[1] == "text/event-stream";
  EXPECT_TRUE(accept);
  EXPECT_EQ(req["body"], R"({"message":"hi"})");
}

// As the REST bodies: an event with a byte-order mark reaches the page without it.
TEST_F(Proxy, ChatStreamStripsAByteOrderMark) {
  script("/__test/chat", {{"contentType", "text/event-stream"},
                          {"pieces", json::array({{{"data", "data: \xEF\xBB\xBF{\"n\":1}\n\ndata: {\"n\":2}\n\n"}}})}});
  auto r = call("api_stream_post", {{"path", "/__test/chat"}, {"body", json::object()}});
  ASSERT_TRUE(r.ok) << r.body;
  auto events = app->events_named("chat-stream");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].text, R"({"n":1})");
  EXPECT_EQ(events[1].text, R"({"n":2})");
}

TEST_F(Proxy, ChatStreamFailures) {
  script("/__test/chat", {{"status", 401}, {"body", R"({"error":"unauthenticated"})"}});
  auto r = call("api_stream_post", {{"path", "/__test/chat"}, {"body", json::object()}});
  EXPECT_EQ(r.body, R"(401: {"error":"unauthenticated"})");
  EXPECT_TRUE(app->events_named("chat-stream").empty());

  script("/__test/chat", {{"contentType", "text/event-stream"},
                          {"pieces", json::array({{{"data", "data: {\"n\":1}\n\n"}}})},
                          {"drop", true}});
  r = call("api_stream_post", {{"path", "/__test/chat"}, {"body", json::object()}});
  EXPECT_EQ(r.body, "null");
  auto events = app->events_named("chat-stream");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, json({{"n", 1}}));
  EXPECT_EQ(events[1].payload["type"], "error");
  EXPECT_EQ(events[1].payload["message"].get<std::string>().rfind("Stream error: ", 0), 0u);
}

TEST_F(Proxy, ChatStreamRouteOfTheStandIn) {
  auto r = call("api_stream_post", {{"path", "/v1/chat/stream"}, {"body", {{"message", "hi"}}}});
  ASSERT_TRUE(r.ok) << r.body;
  auto events = app->events_named("chat-stream");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().payload["type"], "meta");
  EXPECT_EQ(events.back().payload["type"], "done");
}

// The proxy reads a reply body of up to 64 MiB; one declared or found larger
// is refused with its own text, and nothing of it is kept.
TEST_F(Proxy, ABodyOverTheLimitIsRefused) {
  constexpr size_t kLimit = size_t(64) << 20;
  const std::string at_limit = "[" + std::string(kLimit - 2, ' ') + "]";
  testing::TestServer server([&](const testing::RawRequest& r) {
    if (r.target == "/declared") return testing::Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n[", std::chrono::seconds(5)};
    const std::string body = r.target == "/over" ? at_limit + " " : at_limit;
    return testing::Reply{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body};
  });
  *state->api_base_url_override->write() = server.origin();
  for (const char* command : {"api_get", "api_delete"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, {{"path", "/declared"}}).body, "応答が大きすぎるため読み込めません（上限 64 MB）");
    EXPECT_EQ(call(command, {{"path", "/over"}}).body, "応答が大きすぎるため読み込めません（上限 64 MB）");
    const auto r = call(command, {{"path", "/at-limit"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body.size(), kLimit);
  }
}

// A reader that throws inside the chat stream ends that call alone: the
// requests after it are sent and answered.
TEST_F(Proxy, AReaderThatThrowsInTheChatStreamLeavesLaterRequestsWorking) {
  struct ThrowingApp : testing::FakeApp {
    void emit_json(std::string_view, std::string) override { throw std::runtime_error("reader failed"); }
  };
  app = std::make_shared<ThrowingApp>();
  script("/__test/chat", {{"contentType", "text/event-stream"}, {"pieces", json::array({{{"data", "data: {\"n\":1}\n\n"}}})}});
  EXPECT_FALSE(call("api_stream_post", {{"path", "/__test/chat"}, {"body", json::object()}}).ok);
  script("/__test/g", {{"body", "[1]"}});
  for (int i = 0; i < 3; ++i) {
    const auto r = call("api_get", {{"path", "/__test/g"}});
    EXPECT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "[1]");
  }
}

// A backend or transfer address that libcurl would read with another host:
// every request, the ID token's included, reaches only the host the checks read.
TEST_F(Proxy, HostileAddressesReachOnlyTheCheckedHost) {
  ProxyRecorder proxy;
  const auto saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
  std::filesystem::create_directories(root / "home" / "Downloads");
  setenv("HOME", (root / "home").c_str(), 1);
  const std::vector<std::string> bases = {
      "http://127.0.0.1\\@evil.example",
      "http://127.0.0.1:8080\\@evil.example:9090",
      "https://127.0.0.1\\@evil.example",
      "http:\\\\localhost\\@evil.example",
      "http://0x7f.1\\@evil.example",
      "http://2130706433\\@evil.example",
      "http://loc%61lhost\\@evil.example",
      "http://127.0.0.1?@evil.example",
      "http://127.0.0.1#@evil.example",
  };
  size_t seen = 0;
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    const auto checked = url::parse(base);
    ASSERT_TRUE(checked && url::transfer_allowed(checked.value()));
    *state->api_base_url_override->write() = base;
    call("api_get", {{"path", "/v1/items"}});
    call("api_post", {{"path", "/v1/items"}, {"body", json::object()}});
    call("api_stream_post", {{"path", "/v1/chat/stream"}, {"body", json::object()}});
    call("download_and_open_export", {{"url", base + "/e.pdf"}, {"filename", "e.pdf"}});
    call("upload_bytes_to_url", {{"uploadUrl", base + "/u"}, {"contentType", "audio/wav"}, {"dataBase64", "AAAA"},
                                 {"extraHeaders", json::object()}});
    const auto visits = proxy.visits();
    ASSERT_GT(visits.size(), seen);
    for (; seen < visits.size(); ++seen) {
      EXPECT_EQ(visits[seen].host, *checked.value().host) << visits[seen].raw.head;
      EXPECT_EQ(visits[seen].port, checked.value().port_or_default()) << visits[seen].raw.head;
    }
  }
  saved_home ? setenv("HOME", saved_home->c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace tessaran
