/*
 * Tests the plain and the streaming request commands against a fake llama-server that the test
 * starts itself, not the supervisor. The "fake" field in a request body selects the answer the
 * server plays. Plain requests are judged by their reply alone, streamed ones also by the delta
 * and done events collected in app_. Tests that need an unreachable server stop it as their last
 * step, because nothing starts it again.
 */
#include "sidecar_fixture.h"

#include "fakes/comma_locale.h"

using namespace tessaran;
using namespace tessaran::testing;

namespace {

class SidecarRequests : public SidecarWorld {
 protected:
  void SetUp() override {
    // The base set-up must come first: it picks the port the server listens on and creates the
    // state and app that call() uses.
    SidecarWorld::SetUp();
    start_foreign_server();
  }
  std::vector<std::string> deltas(const std::string& id) {
    std::vector<std::string> out;
    // Filtering by stream id means that a delta sent under a wrong id shows up as a missing one.
    for (auto& e : app_->events_named("gemma-stream-delta"))
      if (e.payload["streamId"] == id) out.push_back(e.payload["delta"]);
    return out;
  }
  std::vector<nlohmann::json> dones() {
    std::vector<nlohmann::json> out;
    for (auto& e : app_->events_named("gemma-stream-done")) out.push_back(e.payload);
    return out;
  }
  std::string japanese_error() {
    std::string text = "x";
    // One byte for "x" and 99 times three make 298. A further character would end at byte 301,
    // past the limit, so an error body cut at 300 bytes has to stop here.
    for (int i = 0; i < 99; ++i) text += "あ";  // 298 bytes: the 300-byte cut on a character boundary
    return "llama-server returned 500 Internal Server Error: " + text;
  }
};

std::string stream_args(const std::string& fake) {
  // The id is derived from the variant, so "crlf" streams as "s-crlf" and the empty variant as
  // "s-".
  return nlohmann::json{{"streamId", "s-" + fake}, {"path", "/v1/chat/completions"},
                        {"body", {{"fake", fake}, {"messages", nlohmann::json::array()}}}}
      .dump();
}

}  // namespace

TEST_F(SidecarRequests, RequestRepliesWithTheParsedAnswer) {
  nlohmann::json body = {{"fake", "echo"}, {"model", "gemma"}, {"messages", {{{"role", "user"}, {"content", "こんにちは"}}}}};
  auto r = call("gemma_sidecar_request", nlohmann::json{{"path", "/v1/chat/completions"}, {"body", body}}.dump());
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.value()["received"], body);  // sent unchanged, no "stream" added
}

// Numbers cross as text four times (arguments, request, answer, reply); none of
// them may follow the user's locale.
TEST_F(SidecarRequests, NumbersSurviveACommaDecimalMark) {
  // The locale object has to live until the call has returned, so that every conversion runs under
  // the comma. A conversion that followed it could stop reading 0.7 at the point.
  CommaDecimalLocale comma;
  ASSERT_TRUE(comma.active()) << comma.error();
  const std::string args =
      R"({"path":"/v1/chat/completions","body":{"fake":"echo","temperature":0.7,"top_p":0.95,"min_p":2.5e-3}})";
  auto r = call("gemma_sidecar_request", args);
  ASSERT_TRUE(r.ok) << r.body;
  // The text is compared, not the parsed value, so a changed digit would show. Keys come back
  // sorted because nlohmann::json orders them, and 2.5e-3 is written as 0.0025.
  EXPECT_EQ(r.body, R"({"received":{"fake":"echo","min_p":0.0025,"temperature":0.7,"top_p":0.95}})");
}

TEST_F(SidecarRequests, RequestFailures) {
  auto args = [](const std::string& path, nlohmann::json body) {
    return nlohmann::json{{"path", path}, {"body", body}}.dump();
  };
  auto r = call("gemma_sidecar_request", args("/v1/chat/completions", {{"fake", "error500"}}));
  EXPECT_EQ(r.body, japanese_error());
  r = call("gemma_sidecar_request", args("/v1/chat/completions", {{"fake", "notjson"}}));
  EXPECT_TRUE(r.body.starts_with("Failed to parse JSON: ")) << r.body;
  EXPECT_NE(r.body.find("line 1, column"), std::string::npos) << r.body;
  // The reply carries the unparsable body after the parser's message, so the user can see what the
  // server sent.
  EXPECT_TRUE(r.body.ends_with(" — body: this is not json {")) << r.body;
  r = call("gemma_sidecar_request", args("/nothing", nullptr));
  EXPECT_EQ(r.body, "llama-server returned 404 Not Found: not found");
  // A path must start with a slash and hold no line break, as a line break would end the HTTP
  // request line early and turn the rest into a header.
  for (const char* bad : {"v1/chat", "", "/a\r\nHost: elsewhere", "/a\nb"}) {
    r = call("gemma_sidecar_request", args(bad, nullptr));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.body.starts_with("Invalid path")) << r.body;
  }
  r = call("gemma_sidecar_request", R"({"path":"/v1/chat/completions"})");
  EXPECT_FALSE(r.ok);  // the argument error: body is required (null would be a value)
  foreign_->terminate();
  // Waiting for the exit makes sure that nothing listens on the port any more when the next
  // request is made.
  foreign_->wait();
  r = call("gemma_sidecar_request", args("/v1/chat/completions", nullptr));
  EXPECT_TRUE(r.body.starts_with("llama-server request failed: ")) << r.body;
}

TEST_F(SidecarRequests, StreamVariants) {
  // For a failing case error_prefix is the start of the reply; error500 gives the whole text.
  // Deltas are listed for failures too, since "break" delivers "partial" before the stream ends in
  // an error.
  struct Case {
    std::string fake;
    std::vector<std::string> deltas;
    bool fails;
    std::string error_prefix;
  } cases[] = {
      // Role-only, empty, comment, event/id, non-JSON, broken UTF-8 lines are
      // skipped; "data:" without a space counts; nothing after [DONE].
      {"", {"Hel", "lo", " world"}, false, ""},
      // No [DONE]: a done without error, and the unterminated last line is dropped.
      {"nodone", {"Hel", "lo", " world"}, false, ""},
      {"crlf", {"a", "b"}, false, ""},
      {"slow", {"t0", "t1", "t2", "t3", "t4"}, false, ""},
      {"break", {"partial"}, true, "SSE read error: "},
      {"error500", {}, true, japanese_error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fake);
    // Events pile up in app_ across calls; without this the check for exactly one done event would
    // fail from the second case on.
    app_->clear();
    auto r = call("gemma_sidecar_stream_request", stream_args(c.fake));
    EXPECT_EQ(r.ok, !c.fails) << r.body;
    EXPECT_EQ(deltas("s-" + c.fake), c.deltas);
    auto done = dones();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["streamId"], "s-" + c.fake);
    // The done event is the last one.
    EXPECT_EQ(app_->events().back().event, "gemma-stream-done");
    if (c.fails) {
      EXPECT_TRUE(r.body.starts_with(c.error_prefix)) << r.body;
      // The caller and the event listener must get the same error text.
      EXPECT_EQ(done[0]["error"], r.body);
    } else {
      EXPECT_EQ(r.body, "null");
      EXPECT_FALSE(done[0].contains("error"));
    }
  }
}

TEST_F(SidecarRequests, StreamBodyIsMarkedStreamed) {
  auto r = call("gemma_sidecar_stream_request", R"({"streamId":"n","path":"/echo","body":null})");
  ASSERT_TRUE(r.ok) << r.body;
  // A null body is sent as an object holding only the stream flag; the echoed body arrives as the
  // single delta.
  EXPECT_EQ(deltas("n"), std::vector<std::string>{R"({"stream":true})"});
  app_->clear();
  r = call("gemma_sidecar_stream_request", R"({"streamId":"o","path":"/echo","body":{"stream":false,"a":1}})");
  ASSERT_EQ(deltas("o").size(), 1u);
  // The caller's "stream": false is overridden while "a" is kept. Parsing first makes the order of
  // the keys irrelevant.
  EXPECT_EQ(nlohmann::json::parse(deltas("o")[0]), nlohmann::json({{"stream", true}, {"a", 1}}));
}

TEST_F(SidecarRequests, StreamRefusalsSendNothingAndEmitNothing) {
  auto r = call("gemma_sidecar_stream_request", R"({"streamId":"x","path":"/echo","body":[1,2]})");
  EXPECT_FALSE(r.ok);
  r = call("gemma_sidecar_stream_request", R"({"streamId":"x","path":"echo","body":null})");
  EXPECT_FALSE(r.ok);
  foreign_->terminate();
  foreign_->wait();
  r = call("gemma_sidecar_stream_request", stream_args(""));
  EXPECT_TRUE(r.body.starts_with("llama-server stream request failed: ")) << r.body;
  // Covers all three calls, as nothing cleared the events in between. Failing to connect emits no
  // done event, unlike the 500 answer in StreamVariants, which emits one.
  EXPECT_TRUE(app_->events().empty());
}
