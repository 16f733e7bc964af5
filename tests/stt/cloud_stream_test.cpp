/*
 * Runs the cloud transcription stream against a local WebSocket server that each test scripts.
 * Audio frames and the stop signal go in through the senders in CloudStreamParts, travel over the
 * socket to the fake server, and its JSON replies come back as CloudEvents on a channel. Most
 * tests open a stream, act on one side, drain the events until the channel closes, then look at
 * the frames the server recorded. The senders are reset before draining where the test ends the
 * stream from the client's side.
 */
#include "fakes/fake_ws_server.h"
#include "stt/cloud_stream.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaran {
namespace {

using audio::CloudEvent;
using testing::FakeWsServer;
using testing::WsFrame;
using testing::WsPeer;
using K = CloudEvent::Kind;

// Compared as text, byte for byte, so the alphabetical order of the keys is part of the
// expectation.
constexpr const char* kStart =
    R"({"config":{"encoding":"LINEAR16","interimResults":true,"languageCode":"ja-JP","model":"latest_long","sampleRateHertz":16000},"event":"start"})";

// Keeps both ends alive for the test: dropping the stop sender ends the stream, so the parts must
// outlive the exchange.
struct Stream {
  Receiver<CloudEvent> events;
  audio::CloudStreamParts parts;
};

std::optional<Stream> open(FakeWsServer& server, const std::string& session, stt::CloudStreamOptions o = {}) {
  auto [tx, rx] = make_channel<CloudEvent>(audio::kCloudEventsCapacity);
  // The sender is moved in, so the test holds none of its own and the events channel can close
  // when the stream ends, which drain() waits for.
  auto r = stt::connect_cloud_stream("ws://127.0.0.1:" + std::to_string(server.port()), session, "tok", std::move(tx), o);
  if (!r.ok()) {
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded and the empty optional lets the caller stop.
    ADD_FAILURE() << r.error();
    return std::nullopt;
  }
  return Stream{std::move(rx), r.take()};
}

// Every event until the channel closes.
std::vector<CloudEvent> drain(Receiver<CloudEvent>& rx) {
  // The loop also ends after 10 seconds without an event; the check below it tells that timeout
  // from a closed channel.
  std::vector<CloudEvent> out;
  while (auto e = rx.recv_for(std::chrono::seconds(10))) out.push_back(*e);
  EXPECT_TRUE(rx.is_closed()) << "events channel still open";
  return out;
}

std::vector<K> kinds(const std::vector<CloudEvent>& evs) {
  std::vector<K> out;
  for (auto& e : evs) out.push_back(e.kind);
  return out;
}

audio::AudioFrame frame(std::initializer_list<uint8_t> bytes) { return audio::AudioFrame(bytes); }

// A server that answers the stop message with "done".
void answer_stop_with_done(WsPeer& p) {
  // Reads on after answering, until the connection ends. It is the "done" reply that lets the
  // client finish.
  while (auto f = p.read())
    if (f->kind == WsFrame::Text && f->data == R"({"event":"stop"})") p.send_text(R"({"event":"done"})");
}

// The session id goes into the path percent-encoded, a space as %20 and '?' as %3F; a bare '?'
// would start the query too early.
TEST(CloudStream, StartMessageFramesAndUrl) {
  FakeWsServer server(answer_stop_with_done);
  auto s = open(server, "a b?c");
  ASSERT_TRUE(s);
  auto peer = server.peer(0);
  EXPECT_EQ(peer->target, "/ws/stream/a%20b%3Fc?token=tok");
  // try_send gives back a value when it fails, so false means that the frame was queued.
  ASSERT_FALSE(s->parts.audio_tx.try_send(frame({0, 0, 0, 0, 0xFF, 0x7F, 0x01, 0x80})));
  ASSERT_FALSE(s->parts.audio_tx.try_send(frame({0, 0, 0, 1, 0x00, 0x80})));
  // Waits for the start message and both audio frames before the stop is sent, so that the stop
  // can't overtake them.
  ASSERT_TRUE(peer->wait_frames([](auto& f) { return f.size() >= 3; }));
  s->parts.stop_tx.try_send(audio::CloudStop{});
  s->parts.stop_tx.reset();
  s->parts.audio_tx.reset();
  auto evs = drain(s->events);
  EXPECT_EQ(kinds(evs), (std::vector<K>{K::Connected, K::Disconnected}));
  ASSERT_TRUE(server.wait_done(0));
  auto frames = peer->frames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0].data, kStart);
  EXPECT_EQ(frames[1].kind, WsFrame::Binary);
  // The explicit length is needed because the frame starts with zero bytes, where a plain C string
  // would end.
  EXPECT_EQ(frames[1].data, std::string("\0\0\0\0\xFF\x7F\x01\x80", 8));
  EXPECT_EQ(frames[2].data, std::string("\0\0\0\x01\x00\x80", 6));
  EXPECT_EQ(frames[3].kind, WsFrame::Text);
  EXPECT_EQ(frames[3].data, R"({"event":"stop"})");
  EXPECT_EQ(s->parts.seq->load(), 0u);
}

// Messages without a known event are skipped: "Final" with a capital, an object with no event, and
// text that isn't JSON. The first Connected comes from the connection itself and the second from
// the server's message. "done" ends the stream, so the "late" text after it is not delivered.
TEST(CloudStream, ServerMessagesTable) {
  FakeWsServer server([](WsPeer& p) {
    for (const char* m : {R"({"event":"partial"})", R"({"event":"final","text":"はい"})", R"({"event":"error"})",
                          R"({"event":"quota_warning","remainingSeconds":120})",
                          R"({"event":"quota_warning","remainingSeconds":1.5})", R"({"event":"quota_warning"})",
                          R"({"event":"quota_exhausted"})", R"({"event":"connected"})", R"({"event":"Final"})",
                          R"({"text":"x"})", "not json", R"({"event":"done"})", R"({"event":"final","text":"late"})"})
      p.send_text(m);
    // Keeps the connection open from the server's side, so that the end is brought about by "done"
    // and not by a close.
    while (p.read()) {
    }
  });
  auto s = open(server, "s1");
  ASSERT_TRUE(s);
  auto evs = drain(s->events);
  EXPECT_EQ(kinds(evs), (std::vector<K>{K::Connected, K::Partial, K::Final, K::Error, K::QuotaWarning,
                                        K::QuotaWarning, K::QuotaWarning, K::QuotaExhausted, K::Connected,
                                        K::Disconnected}));
  // Guards the indexing, since a failed EXPECT above does not stop the test. The values show what
  // stands in for a missing field: empty text, "Unknown error", or 0 seconds.
  if (evs.size() == 10) {
    EXPECT_EQ(evs[1].text, "");
    EXPECT_EQ(evs[2].text, "はい");
    EXPECT_EQ(evs[3].text, "Unknown error");
    EXPECT_EQ(evs[4].remaining_seconds, 120.0);
    EXPECT_EQ(evs[5].remaining_seconds, 1.5);
    EXPECT_EQ(evs[6].remaining_seconds, 0.0);
  }
}

// Fifty frames are queued before the stop and ten after it. How many of them arrive is left open;
// the rule is that those which do are in order and that none follows the stop message.
TEST(CloudStream, StopAfterQueuedFramesSendsNoFrameAfterIt) {
  FakeWsServer server(answer_stop_with_done);
  auto s = open(server, "s1");
  ASSERT_TRUE(s);
  for (uint8_t i = 0; i < 50; ++i) s->parts.audio_tx.try_send(frame({0, 0, 0, i, 1, 2}));
  s->parts.stop_tx.try_send(audio::CloudStop{});
  for (uint8_t i = 50; i < 60; ++i) s->parts.audio_tx.try_send(frame({0, 0, 0, i, 1, 2}));
  s->parts.stop_tx.reset();
  s->parts.audio_tx.reset();
  auto evs = drain(s->events);
  EXPECT_EQ(kinds(evs), (std::vector<K>{K::Connected, K::Disconnected}));
  ASSERT_TRUE(server.wait_done(0));
  bool stop_seen = false;
  int last = -1;
  for (auto& f : server.peer(0)->frames()) {
    if (f.kind == WsFrame::Text && f.data == R"({"event":"stop"})") stop_seen = true;
    if (f.kind != WsFrame::Binary) continue;
    EXPECT_FALSE(stop_seen) << "frame after the stop message";
    // Byte 3 carries the loop's number. It goes through uint8_t because char may be signed, and
    // last starts at -1 so that frame 0 passes.
    EXPECT_GT(int(uint8_t(f.data[3])), last);  // in order
    last = uint8_t(f.data[3]);
  }
  EXPECT_TRUE(stop_seen);
}

TEST(CloudStream, KeepAliveIsAnEmptyBinaryFrame) {
  FakeWsServer server([](WsPeer& p) {
    while (p.read()) {
    }
  });
  stt::CloudStreamOptions o;
  o.keep_alive = std::chrono::milliseconds(100);
  auto s = open(server, "s1", o);
  ASSERT_TRUE(s);
  auto peer = server.peer(0);
  // Three frames are the start message and two keep-alives, as no audio is sent; at 100 ms each
  // they arrive quickly.
  ASSERT_TRUE(peer->wait_frames([](auto& f) { return f.size() >= 3; }));
  s->parts.stop_tx.reset();  // a dropped stop sender ends the stream too
  s->parts.audio_tx.reset();
  ASSERT_TRUE(server.wait_done(0));
  auto frames = peer->frames();
  EXPECT_EQ(frames[1].kind, WsFrame::Binary);
  EXPECT_EQ(frames[1].data, "");
  EXPECT_EQ(frames[2].kind, WsFrame::Binary);
  EXPECT_EQ(frames[2].data, "");
}

TEST(CloudStream, ServerCloseAndDropEndWithOneDisconnected) {
  for (bool drop : {false, true}) {
    FakeWsServer server([drop](WsPeer& p) {
      p.read();  // the start message
      p.send_text(R"({"event":"partial","text":"a"})");
      if (drop) p.drop();
      else p.close();
    });
    auto s = open(server, "s1");
    ASSERT_TRUE(s);
    auto evs = drain(s->events);
    // At least three, because other events may come between Partial and the end; what is fixed is
    // a single Disconnected, in last place.
    ASSERT_GE(evs.size(), 3u) << drop;
    EXPECT_EQ(evs[1].kind, K::Partial);
    EXPECT_EQ(evs.back().kind, K::Disconnected);
    int disconnected = 0;
    for (auto& e : evs) disconnected += e.kind == K::Disconnected;
    EXPECT_EQ(disconnected, 1);
  }
}

TEST(CloudStream, FailedConnectSendsNothing) {
  FakeWsServer server([](WsPeer&) {});
  server.reject_status = 403;
  auto [tx, rx] = make_channel<CloudEvent>(audio::kCloudEventsCapacity);
  auto r = stt::connect_cloud_stream("ws://127.0.0.1:" + std::to_string(server.port()), "s1", "secret-token", tx);
  // The stream was given a copy of the sender, so the test drops its own. If the failed connect
  // had kept one, the channel would still be open at the check below.
  tx.reset();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("WebSocket connect failed: ", 0), 0u) << r.error();
  // The token is part of the URL, so an error that quoted the URL would carry it into messages and
  // logs.
  EXPECT_EQ(r.error().find("secret-token"), std::string::npos);
  EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(200)));
  EXPECT_TRUE(rx.is_closed());

  // The bad ids must fail with their own text and not with the connect prefix, which shows that
  // the id is checked before a connection is tried.
  auto [tx2, rx2] = make_channel<CloudEvent>(4);
  EXPECT_FALSE(stt::connect_cloud_stream("ws://127.0.0.1:1", "", "t", tx2).ok());
  // The session-id rule of files and URLs (support/session_id.h).
  for (const char* id : {"a\nb", "a/b", "..", "a:b"})
    EXPECT_EQ(stt::connect_cloud_stream("ws://127.0.0.1:1", id, "t", tx2).error(), "Invalid session id") << id;
}

TEST(CloudStream, OffersAConnectorForTheRecordingsSeam) {
  // Checks that a connector is supplied; it is not called here.
  EXPECT_TRUE(stt::cloud_stream_connector());
}

}  // namespace
}  // namespace tessaran
