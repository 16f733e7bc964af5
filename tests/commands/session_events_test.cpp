/*
 * Drives the session event commands against a local WebSocket server whose handler lambda plays
 * the backend. The commands open, use and close the one connection held in the shared state;
 * messages from the server surface as "session-event" events on the fake app, while frames sent by
 * the client are read back from the peer. Subscribing needs an earlier successful connect, and
 * connecting needs an id token.
 */
#include "commands/backend_fixture.h"
#include "fakes/eventually.h"
#include "fakes/fake_ws_server.h"
#include "stt/session_events.h"
#include "support/log.h"

namespace tessaran {
namespace {

using nlohmann::json;
using testing::BackendTest;
using testing::FakeWsServer;
using testing::WsFrame;
using testing::WsPeer;

class SessionEvents : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    auto lock = state->auth->lock();
    // Dots and hyphens need no escaping in a query, so the token is expected unchanged in the
    // request target.
    lock->id_token = "tok.en-1";
  }
  // Disconnects while the state still exists. A test's local server is already destroyed by now,
  // and the reply is ignored because some tests end without a client.
  void TearDown() override {
    call("disconnect_session_events");
    BackendTest::TearDown();
  }
  void use(FakeWsServer& server) {
    *state->api_base_url_override->write() = "http://127.0.0.1:" + std::to_string(server.port());
  }
  // Keeps text frames only, so pings and the closing frame do not disturb comparisons of what was
  // subscribed.
  std::vector<std::string> texts(WsPeer& p) {
    std::vector<std::string> out;
    for (auto& f : p.frames())
      if (f.kind == WsFrame::Text) out.push_back(f.data);
    return out;
  }
  // Waits for at least n events; a test that needs an exact number must count again afterwards.
  bool wait_events(size_t n) {
    return testing::eventually([&] { return app->events_named("session-event").size() >= n; });
  }
};

// The uneven spacing and the extra key would not survive parsing and writing out again, so they
// show that rawJson is the received text itself.
const char* kPhotos = R"({ "event": "photos.updated",  "sessionId": "s-1", "extra": [1, 2] })";

auto reader = [](WsPeer& p) {
  p.send_text(kPhotos);
  p.send_text(R"({"event":5,"sessionId":"s-2"})");
  p.send_text("[1,2]");
  // The explicit length keeps the NUL: 15 bytes of JSON, the NUL and "tail" make 20. Without it
  // the string would end at the NUL and be a valid message.
  p.send_text(std::string("{\"event\":\"cut\"}\0tail", 20));  // JSON only up to the NUL
  p.send_text("not json");
  p.send_binary(R"({"event":"binary"})");
  // Keeps the connection open, recording the client's frames, until the client closes it.
  while (p.read()) {
  }
};

TEST_F(SessionEvents, MessagesPassThroughAndSubscriptionsAreDeduplicated) {
  FakeWsServer server(reader);
  use(server);
  log::testing::Capture logs;
  ASSERT_EQ(call("connect_session_events").body, "null");
  EXPECT_TRUE(logs.contains("Session events WebSocket connected",
                            "tessaran_desktop_lib::commands::session_event_commands"));
  EXPECT_EQ(server.peer(0)->target, "/ws/sessions?token=tok.en-1");
  // Of these four calls only two may reach the server: the repeated subscribe and the unsubscribe
  // of an unknown session answer null but send nothing.
  EXPECT_EQ(call("subscribe_session", {{"sessionId", "s-1"}}).body, "null");
  EXPECT_EQ(call("subscribe_session", {{"sessionId", "s-1"}}).body, "null");
  EXPECT_EQ(call("unsubscribe_session", {{"sessionId", "never"}}).body, "null");
  EXPECT_EQ(call("unsubscribe_session", {{"sessionId", "s-1"}}).body, "null");
  auto peer = server.peer(0);
  ASSERT_TRUE(peer->wait_frames([](auto& f) { return f.size() >= 2; }));
  ASSERT_TRUE(wait_events(3));
  call("disconnect_session_events");
  ASSERT_TRUE(server.wait_done(0));
  EXPECT_EQ(texts(*peer), (std::vector<std::string>{R"({"action":"subscribe","sessionId":"s-1"})",
                                                    R"({"action":"unsubscribe","sessionId":"s-1"})"}));
  EXPECT_EQ(peer->frames().back().kind, WsFrame::Close);

  auto events = app->events_named("session-event");
  // The handler sends six messages, but the one with the NUL, the one that is not JSON and the
  // binary one give no event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, json({{"eventType", "photos.updated"}, {"sessionId", "s-1"}, {"rawJson", kPhotos}}));
  EXPECT_EQ(events[1].payload, json({{"eventType", "unknown"}, {"sessionId", "s-2"},
                                     {"rawJson", R"({"event":5,"sessionId":"s-2"})"}}));
  EXPECT_EQ(events[2].payload, json({{"eventType", "unknown"}, {"sessionId", ""}, {"rawJson", "[1,2]"}}));
}

TEST_F(SessionEvents, ReconnectStartsWithNoSubscriptions) {
  FakeWsServer server([](WsPeer& p) {
    while (p.read()) {
    }
  });
  use(server);
  ASSERT_EQ(call("connect_session_events").body, "null");
  call("subscribe_session", {{"sessionId", "a"}});
  ASSERT_TRUE(server.peer(0)->wait_frames([](auto& f) { return !f.empty(); }));
  ASSERT_EQ(call("connect_session_events").body, "null");
  ASSERT_TRUE(server.wait_done(0));  // the first connection was closed
  call("subscribe_session", {{"sessionId", "a"}});
  auto second = server.peer(1);
  ASSERT_TRUE(second->wait_frames([](auto& f) { return !f.empty(); }));
  // Had the first connection's subscriptions been carried over, this subscribe would have been
  // dropped as a duplicate and no frame would arrive.
  EXPECT_EQ(texts(*second), std::vector<std::string>{R"({"action":"subscribe","sessionId":"a"})"});
  EXPECT_EQ(texts(*server.peer(0)), std::vector<std::string>{R"({"action":"subscribe","sessionId":"a"})"});
}

TEST_F(SessionEvents, IdlePingWithEmptyPayload) {
  FakeWsServer server([](WsPeer& p) {
    while (p.read()) {
    }
  });
  // Opened directly rather than by command, to pass a 100 ms idle time. A false result means
  // success here.
  ASSERT_FALSE(state->session_events->open(server.url("/ws/sessions?token=t"), app, std::chrono::milliseconds(100)));
  auto peer = server.peer(0);
  ASSERT_TRUE(peer->wait_frames([](auto& f) { return f.size() >= 2; }));
  for (auto& f : peer->frames()) {
    EXPECT_EQ(f.kind, WsFrame::Ping);
    EXPECT_EQ(f.data, "");
  }
}

TEST_F(SessionEvents, RefusedConnectAndNoClient) {
  FakeWsServer server([](WsPeer&) {});
  server.reject_status = 401;
  use(server);
  auto r = call("connect_session_events");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.rfind("Failed to connect session events: WebSocket connect failed: ", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("401"), std::string::npos);
  // A refused connect leaves no client behind, unlike a connection that drops later.
  EXPECT_EQ(call("subscribe_session", {{"sessionId", "a"}}).body, "Session events not connected");
  EXPECT_EQ(call("unsubscribe_session", {{"sessionId", "a"}}).body, "Session events not connected");

  log::testing::Capture logs;
  EXPECT_EQ(call("disconnect_session_events").body, "null");
  EXPECT_TRUE(logs.contains("Session events WebSocket disconnected"));
  {
    // The inner scope releases the auth lock before the next command has to look at the token.
    auto lock = state->auth->lock();
    lock->id_token.reset();
  }
  EXPECT_EQ(call("connect_session_events").body, "Not authenticated");
}

TEST_F(SessionEvents, DroppedConnectionKeepsTheClient) {
  FakeWsServer server([](WsPeer& p) {
    p.send_text(R"({"event":"x","sessionId":"s"})");
    p.drop();
  });
  use(server);
  ASSERT_EQ(call("connect_session_events").body, "null");
  ASSERT_TRUE(wait_events(1));
  ASSERT_TRUE(server.wait_done(0));
  // The server has gone, yet subscribing still answers null: the client stays in place until it is
  // disconnected or replaced.
  EXPECT_EQ(call("subscribe_session", {{"sessionId", "a"}}).body, "null");
}

}  // namespace
}  // namespace tessaran
