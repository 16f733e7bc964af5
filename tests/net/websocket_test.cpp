#include "fakes/eventually.h"
#include "fakes/fake_ws_server.h"
#include "net/websocket.h"
#include "support/settings.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaran {
namespace {

using testing::eventually;
using testing::FakeWsServer;
using testing::WsFrame;
using testing::WsPeer;

std::shared_ptr<ws::Connection> open(const std::string& url, const ws::Options& o = {}) {
  auto r = ws::connect(url, o);
  if (!r) ADD_FAILURE() << "connect: " << r.error();
  return r ? r.value() : nullptr;
}

TEST(WebSocket, TextBinaryAndTargetReachTheServer) {
  FakeWsServer server([](WsPeer& p) {
    while (auto f = p.read()) {
      if (f->kind == WsFrame::Text) p.send_text("echo:" + f->data);
      else p.send_binary(f->data);
    }
  });
  auto c = open(server.url("/ws/x?token=abc"));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->send_text("hi"));
  EXPECT_FALSE(c->send_binary(std::string("\0\x01\xff", 3)));
  auto a = c->read();
  ASSERT_TRUE(std::holds_alternative<ws::Message>(a));
  EXPECT_EQ(std::get<ws::Message>(a).data, "echo:hi");
  EXPECT_FALSE(std::get<ws::Message>(a).binary);
  auto b = c->read();
  ASSERT_TRUE(std::holds_alternative<ws::Message>(b));
  EXPECT_TRUE(std::get<ws::Message>(b).binary);
  EXPECT_EQ(std::get<ws::Message>(b).data, std::string("\0\x01\xff", 3));
  EXPECT_EQ(server.peer(0)->target, "/ws/x?token=abc");
  c->close();
  auto end = c->read();
  EXPECT_TRUE(std::holds_alternative<ws::Closed>(end));
}

TEST(WebSocket, ServerPingIsAnsweredWhileReading) {
  FakeWsServer server([](WsPeer& p) {
    p.ping();
    p.send_text("after-ping");
    while (p.read()) {
    }
  });
  auto c = open(server.url("/"));
  ASSERT_TRUE(c);
  auto m = c->read();
  ASSERT_TRUE(std::holds_alternative<ws::Message>(m));
  EXPECT_EQ(std::get<ws::Message>(m).data, "after-ping");
  EXPECT_TRUE(server.peer(0)->wait_frames([](auto& f) {
    for (auto& x : f)
      if (x.kind == WsFrame::Pong) return true;
    return false;
  }));
  c->close();
}

TEST(WebSocket, ReaderAndWriterRunAtOnce) {
  FakeWsServer server([](WsPeer& p) {
    for (int i = 0; i < 200; ++i) p.send_text("s" + std::to_string(i));
    int got = 0;
    while (auto f = p.read())
      if (++got == 200) break;
    p.close();
  });
  auto c = open(server.url("/"));
  ASSERT_TRUE(c);
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(c->send_text("c" + std::to_string(i)));
  });
  int received = 0;
  while (true) {
    auto r = c->read();
    if (!std::holds_alternative<ws::Message>(r)) {
      EXPECT_TRUE(std::holds_alternative<ws::Closed>(r));
      EXPECT_TRUE(std::get<ws::Closed>(r).close_frame);
      break;
    }
    EXPECT_EQ(std::get<ws::Message>(r).data, "s" + std::to_string(received));
    ++received;
  }
  writer.join();
  EXPECT_EQ(received, 200);
}

TEST(WebSocket, PingAndCloseHandshakeFromClient) {
  FakeWsServer server([](WsPeer& p) {
    while (p.read()) {
    }
  });
  auto c = open(server.url("/"));
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->ping());
  c->close();
  ASSERT_TRUE(server.wait_done(0));
  auto frames = server.peer(0)->frames();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, WsFrame::Ping);
  EXPECT_EQ(frames[0].data, "");
  EXPECT_TRUE(c->send_text("late").has_value());
}

TEST(WebSocket, DroppedConnectionEndsTheReader) {
  FakeWsServer server([](WsPeer& p) { p.drop(); });
  auto c = open(server.url("/"));
  ASSERT_TRUE(c);
  auto r = c->read();
  EXPECT_FALSE(std::holds_alternative<ws::Message>(r));
}

TEST(WebSocket, ConnectFailures) {
  FakeWsServer server([](WsPeer&) {});
  server.reject_status = 401;
  auto rejected = ws::connect(server.url("/ws/sessions?token=secret"));
  ASSERT_FALSE(rejected.ok());
  EXPECT_NE(rejected.error().find("401"), std::string::npos);
  EXPECT_EQ(rejected.error().find("secret"), std::string::npos);

  for (const char* bad : {"http://127.0.0.1/", "not a url", "ws://127.0.0.1:1/"}) {
    auto r = ws::connect(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
}

TEST(WebSocket, ConnectTimeOut) {
  // A listener that never completes the upgrade.
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor acc(io, {net::ip::make_address("127.0.0.1"), 0});
  std::string url = "ws://127.0.0.1:" + std::to_string(acc.local_endpoint().port()) + "/";
  ws::Options o;
  o.connect_timeout = std::chrono::milliseconds(300);
  auto r = ws::connect(url, o);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

// The calling thread's voluntary context switches: how often it has gone to sleep.
long sleeps_of_this_thread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

struct Unit {};

TEST(WriteLoop, AnIdleWriterSleepsUntilItsIdleTurn) {
  // Between two idle turns nothing is sent: the writer wakes once per turn, not on a
  // polling clock, whether its outgoing channel is open or closed by its senders.
  for (const bool senders_gone : {false, true}) {
    SCOPED_TRACE(senders_gone ? "outgoing closed" : "outgoing open");
    auto [out_tx, out_rx] = make_channel<std::string>(8);
    auto [stop_tx, stop_rx] = make_channel<Unit>(1);
    if (senders_gone) out_tx.reset();
    std::mutex m;
    std::vector<long> sleeps_at_idle;
    std::thread writer([&, &out_rx = out_rx, &stop_rx = stop_rx] {
      ws::write_loop<std::string, Unit>(
          out_rx, stop_rx, std::chrono::milliseconds(400), [](std::string&) { return true; },
          [&] {
            std::lock_guard lock(m);
            sleeps_at_idle.push_back(sleeps_of_this_thread());
            return true;
          });
    });
    const auto turns = [&] {
      std::lock_guard lock(m);
      return sleeps_at_idle.size();
    };
    ASSERT_TRUE(eventually([&] { return turns() >= 3; }));
    ASSERT_FALSE(stop_tx.try_send(Unit{}));
    writer.join();
    // 400 ms of 20 ms polls would be 20 sleeps.
    EXPECT_LE(sleeps_at_idle[2] - sleeps_at_idle[1], 3);
  }
}

TEST(WriteLoop, SendsAsSoonAsAnItemComesAndEndsOnTheStop) {
  auto [out_tx, out_rx] = make_channel<std::string>(8);
  auto [stop_tx, stop_rx] = make_channel<Unit>(1);
  std::atomic<int> sent{0}, idle_turns{0};
  auto ended = std::async(std::launch::async, [&, &out_rx = out_rx, &stop_rx = stop_rx] {
    return ws::write_loop<std::string, Unit>(
        out_rx, stop_rx, std::chrono::hours(1),
        [&](std::string& s) {
          EXPECT_EQ(s, "item" + std::to_string(sent.load()));
          ++sent;
          return true;
        },
        [&] {
          ++idle_turns;
          return true;
        });
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(out_tx.try_send("item" + std::to_string(i)));
    ASSERT_TRUE(eventually([&] { return sent == i + 1; }));
  }
  ASSERT_FALSE(stop_tx.try_send(Unit{}));
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_EQ(idle_turns, 0);

  // A failed send ends the loop at once.
  auto [fail_tx, fail_rx] = make_channel<std::string>(1);
  auto [never_tx, never_rx] = make_channel<Unit>(1);
  auto failed = std::async(std::launch::async, [&, &fail_rx = fail_rx, &never_rx = never_rx] {
    return ws::write_loop<std::string, Unit>(
        fail_rx, never_rx, std::chrono::hours(1), [](std::string&) { return false; }, [] { return true; });
  });
  ASSERT_FALSE(fail_tx.try_send("x"));
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(failed.get());
}

TEST(WriteLoop, DrivesAConnectionToACleanClose) {
  FakeWsServer server([](WsPeer& p) {
    while (p.read()) {
    }
  });
  auto c = open(server.url("/"));
  ASSERT_TRUE(c);
  auto [out_tx, out_rx] = make_channel<std::string>(8);
  auto [stop_tx, stop_rx] = make_channel<Unit>(1);
  std::thread writer([&, &out_rx = out_rx, &stop_rx = stop_rx] {
    const bool stopped = ws::write_loop<std::string, Unit>(
        out_rx, stop_rx, std::chrono::hours(1), [&](std::string& s) { return !c->send_text(s); },
        [&] { return !c->ping(); });
    EXPECT_TRUE(stopped);
    c->close();
  });
  ASSERT_FALSE(out_tx.try_send("one"));
  ASSERT_FALSE(out_tx.try_send("two"));
  ASSERT_TRUE(server.peer(0)->wait_frames([](auto& f) { return f.size() >= 2; }));
  ASSERT_FALSE(stop_tx.try_send(Unit{}));
  writer.join();
  ASSERT_TRUE(server.wait_done(0));
  auto frames = server.peer(0)->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data, "one");
  EXPECT_EQ(frames[1].data, "two");
  EXPECT_EQ(frames[2].kind, WsFrame::Close);
}

class WebSocketTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("ws-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                      "-addext subjectAltName=DNS:localhost -keyout " +
                      (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::filesystem::path dir_;
};
std::filesystem::path WebSocketTls::dir_;

TEST_F(WebSocketTls, SelfSignedRefusedUnlessTrusted) {
  FakeWsServer server(
      [](WsPeer& p) {
        while (auto f = p.read()) p.send_text(f->data);
      },
      dir_.string());
  auto refused = ws::connect(server.url("/", true));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("TLS"), std::string::npos) << refused.error();

  ws::Options trusted;
  trusted.ca_file = (dir_ / "cert.pem").string();
  auto c = open(server.url("/", true), trusted);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->send_text("secure"));
  auto m = c->read();
  ASSERT_TRUE(std::holds_alternative<ws::Message>(m));
  EXPECT_EQ(std::get<ws::Message>(m).data, "secure");
  c->close();

  // The configured CA file is honoured as it is for HTTP.
  settings::replace({{"ca_file", trusted.ca_file}});
  auto configured = ws::connect(server.url("/", true));
  settings::replace(nlohmann::json::object());
  ASSERT_TRUE(configured.ok()) << configured.error();
  configured.value()->close();

  // The certificate names localhost only.
  auto wrong = ws::connect("wss://127.0.0.1:" + std::to_string(server.port()) + "/", trusted);
  EXPECT_FALSE(wrong.ok());
}

}  // namespace
}  // namespace tessaran
