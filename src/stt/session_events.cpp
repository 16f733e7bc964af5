/*
 * Keeps a WebSocket for session events and relays what arrives to the page. Each open starts three
 * detached threads: a writer for subscription messages and pings, a reader that parses incoming
 * text, and a forwarder that emits the parsed events to the app. Channels link them, and the
 * current client, with its subscriptions and the sending ends, is guarded by mutex_. Opening again
 * replaces that client, and a reset or the destructor drops it without waiting for the threads.
 */
#include "stt/session_events.h"

#include "net/websocket.h"
#include "support/channel.h"
#include "support/runtime.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <set>

namespace tessaran::stt {

namespace {
// Carries no data; its arrival on the shutdown channel is the whole message.
struct Unit {};
}  // namespace

// The set records the ids subscribed on this connection, so that a repeated request can be
// recognised.
struct SessionEventsClient {
  std::set<std::string> subscribed_sessions;
  std::optional<Sender<std::string>> outgoing_sender;
  std::optional<Sender<Unit>> shutdown_sender;
};

namespace {

// The caller must hold the mutex. It signals the writer and returns at once; closing the socket is
// left to the writer thread.
void reset_client(SessionEventsClient& c) {
  if (c.shutdown_sender) {
    (void)c.shutdown_sender->try_send(Unit{});
    c.shutdown_sender.reset();
  }
  c.outgoing_sender.reset();
  c.subscribed_sessions.clear();
}

// Sends queued texts and pings after idle periods. Whatever ends the loop, the connection is
// closed here.
void session_events_connection(std::shared_ptr<ws::Connection> conn, Receiver<std::string> outgoing,
                               Receiver<Unit> shutdown, std::chrono::milliseconds idle) {
  ws::write_loop<std::string, Unit>(
      outgoing, shutdown, idle, [&](std::string& text) { return !conn->send_text(text); },
      [&] { return !conn->ping(); });
  conn->close();
}

// Ends at the first read that is not a message, whether an error or a close. Its Sender goes with
// it, and no event tells the page.
void session_events_reader(std::shared_ptr<ws::Connection> conn, Sender<SessionEvent> inbound) {
  for (;;) {
    auto r = conn->read();
    auto* m = std::get_if<ws::Message>(&r);
    if (!m) return;
    if (m->binary) continue;
    if (auto ev = session_event_from_text(std::move(m->data))) inbound.send(std::move(*ev));
  }
}

void session_event_forwarder(Receiver<SessionEvent> inbound, std::shared_ptr<AppHandle> app) {
  // A single consumer takes events from the channel, so the page gets them in the order they were
  // read.
  while (auto ev = inbound.recv()) {
    nlohmann::ordered_json payload = {
        {"eventType", ev->event_type}, {"sessionId", ev->session_id}, {"rawJson", ev->raw_json}};
    app->emit_json("session-event", payload.dump());
  }
}

}  // namespace

std::optional<SessionEvent> session_event_from_text(std::string text) {
  // The reader ends its text at a NUL, which JSON never holds unescaped: the
  // page parses the whole text.
  if (text.find('\0') != std::string::npos || !utf8::valid(text)) return std::nullopt;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  SessionEvent ev;
  ev.event_type = "unknown";
  // JSON that is not an object is still forwarded: the text 42 becomes an event of type "unknown"
  // with an empty session id and "42" as its raw text.
  if (j.is_object()) {
    if (auto it = j.find("event"); it != j.end() && it->is_string()) ev.event_type = it->get<std::string>();
    if (auto it = j.find("sessionId"); it != j.end() && it->is_string()) ev.session_id = it->get<std::string>();
  }
  // Moved only now, after parsing; the fields above are copies taken from the parsed value, not
  // views into the text.
  ev.raw_json = std::move(text);
  return ev;
}

SessionEvents::SessionEvents() = default;

SessionEvents::~SessionEvents() { reset(); }

void SessionEvents::reset() {
  std::lock_guard lock(mutex_);
  if (client_) reset_client(*client_);
  client_.reset();
}

std::optional<std::string> SessionEvents::open(const std::string& url, std::shared_ptr<AppHandle> app,
                                               std::chrono::milliseconds idle, const std::string& ca_file) {
  ws::Options options;
  options.ca_file = ca_file;
  // Connecting happens before the lock is taken, so a slow handshake does not hold up subscribe or
  // reset, and a failed one leaves the existing client working.
  auto opened = ws::connect(url, options);
  if (!opened) return "WebSocket connect failed: " + opened.error();
  auto conn = opened.value();

  auto [out_tx, out_rx] = make_channel<std::string>(kSessionOutgoingCapacity);
  auto [stop_tx, stop_rx] = make_oneshot<Unit>();
  auto [in_tx, in_rx] = make_channel<SessionEvent>(kSessionInboundCapacity);

  rt::spawn_thread("session-writer", [conn, out_rx = std::make_shared<Receiver<std::string>>(std::move(out_rx)),
                      stop_rx = std::make_shared<Receiver<Unit>>(std::move(stop_rx)), idle]() mutable {
    session_events_connection(conn, std::move(*out_rx), std::move(*stop_rx), idle);
  }).detach();
  rt::spawn_thread("session-reader", [conn, in_tx = std::move(in_tx)]() mutable { session_events_reader(conn, std::move(in_tx)); }).detach();
  rt::spawn_thread("session-events", [in_rx = std::make_shared<Receiver<SessionEvent>>(std::move(in_rx)), app]() mutable {
    session_event_forwarder(std::move(*in_rx), app);
  }).detach();

  // The threads are already running at this point, so events may reach the page before the client
  // is in place.
  std::lock_guard lock(mutex_);
  if (client_) reset_client(*client_);
  // Starts with an empty set: subscriptions of the replaced client are not carried over and have
  // to be requested again.
  client_ = std::make_unique<SessionEventsClient>(SessionEventsClient{{}, std::move(out_tx), std::move(stop_tx)});
  return std::nullopt;
}

std::optional<std::string> SessionEvents::change_subscription(const std::string& id, bool subscribe) {
  std::lock_guard lock(mutex_);
  if (!client_) return std::string("Session events not connected");
  // True only if the set really changed. Subscribing twice to the same id queues one message, and
  // unsubscribing an unknown id queues none; both calls still report success.
  bool changed = subscribe ? client_->subscribed_sessions.insert(id).second : client_->subscribed_sessions.erase(id) > 0;
  if (changed && client_->outgoing_sender) {
    nlohmann::ordered_json msg = {{"action", subscribe ? "subscribe" : "unsubscribe"}, {"sessionId", id}};
    (void)client_->outgoing_sender->try_send(msg.dump());
  }
  return std::nullopt;
}

std::optional<std::string> SessionEvents::subscribe(const std::string& id) { return change_subscription(id, true); }
std::optional<std::string> SessionEvents::unsubscribe(const std::string& id) { return change_subscription(id, false); }

}  // namespace tessaran::stt
