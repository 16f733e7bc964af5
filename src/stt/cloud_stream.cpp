/*
 * Opens a WebSocket to the speech service and leaves two detached threads running on it. Frames
 * and the stop signal come in through channels whose sending ends are handed back to the caller,
 * and one thread writes them to the socket. The other reads server messages, turns the text ones
 * into events and pushes them to the caller's channel. The start message must have gone out before
 * either thread exists, so audio cannot overtake it. Both threads share the connection by
 * shared_ptr, and nobody joins them.
 */
#include "stt/cloud_stream.h"

#include "net/websocket.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/session_id.h"
#include "support/url.h"

#include <nlohmann/json.hpp>

namespace tessaran::stt {
namespace {

using audio::CloudEvent;
constexpr const char* kTarget = "tessaran_desktop_lib::stt::cloud_stream";

CloudEvent event_of(CloudEvent::Kind kind, std::string text = {}, double seconds = 0.0) {
  CloudEvent e;
  e.kind = kind;
  e.text = std::move(text);
  e.remaining_seconds = seconds;
  return e;
}

// Runs until the write loop returns. The callbacks negate the send results because a send yields
// an error text on failure, so true means the write went through. An empty binary message serves
// as the keep-alive.
void cloud_stream_sender(std::shared_ptr<ws::Connection> conn, Receiver<audio::AudioFrame> frames,
                         Receiver<audio::CloudStop> stop, std::chrono::milliseconds keep_alive) {
  bool stopped = ws::write_loop<audio::AudioFrame, audio::CloudStop>(
      frames, stop, keep_alive,
      [&](audio::AudioFrame& f) {
        // The view spans f.size() bytes, so a frame's elements have to be single bytes for the
        // frame to go out whole.
        return !conn->send_binary(std::string_view(reinterpret_cast<const char*>(f.data()), f.size()));
      },
      [&] { return !conn->send_binary({}); });
  // Only a requested stop is announced to the server; when the loop ends for another reason, the
  // connection is just closed.
  if (stopped) (void)conn->send_text(R"({"event":"stop"})");
  conn->close();
}

// Disconnected is the last event on every way out, and is sent once: "done" already yields it
// through cloud_event_from_text, hence the plain return there, while a read error sends Error
// first and then falls through to it.
void cloud_stream_receiver(std::shared_ptr<ws::Connection> conn, Sender<CloudEvent> events) {
  for (;;) {
    auto r = conn->read();
    if (auto* m = std::get_if<ws::Message>(&r)) {
      if (m->binary) continue;
      bool done = false;
      if (auto e = cloud_event_from_text(m->data, done)) events.send(std::move(*e));
      if (done) return;
      continue;
    }
    if (auto* e = std::get_if<ws::Error>(&r)) {
      TLOG_ERROR(kTarget, "WebSocket receive error: {}", e->message);
      events.send(event_of(CloudEvent::Kind::Error, e->message));
    }
    events.send(event_of(CloudEvent::Kind::Disconnected));
    return;
  }
}

}  // namespace

// Declares the audio as 16 kHz LINEAR16, so the frames queued later must be in that format.
std::string cloud_start_message() {
  nlohmann::json start = {{"event", "start"},
                          {"config",
                           {{"languageCode", "ja-JP"},
                            {"model", "latest_long"},
                            {"interimResults", true},
                            {"encoding", "LINEAR16"},
                            {"sampleRateHertz", 16000}}}};
  return start.dump();  // std::map keys: sorted
}

std::optional<CloudEvent> cloud_event_from_text(std::string_view text, bool& done) {
  done = false;
  // Parsing without exceptions: malformed text comes back as a discarded value and is ignored like
  // an unknown event, so one bad message does not end the receiver.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto ev = j.find("event");
  if (ev == j.end() || !ev->is_string()) return std::nullopt;
  const auto& kind = ev->get_ref<const std::string&>();
  auto text_of = [&](const char* key, std::string fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  using K = CloudEvent::Kind;
  if (kind == "connected") return event_of(K::Connected);
  if (kind == "partial") return event_of(K::Partial, text_of("text", ""));
  if (kind == "final") return event_of(K::Final, text_of("text", ""));
  if (kind == "error") return event_of(K::Error, text_of("message", "Unknown error"));
  if (kind == "quota_warning") {
    auto it = j.find("remainingSeconds");
    // A missing or non-numeric remainingSeconds counts as 0.0; the warning is still delivered.
    double s = it != j.end() && it->is_number() ? it->get<double>() : 0.0;
    return event_of(K::QuotaWarning, {}, s);
  }
  if (kind == "quota_exhausted") return event_of(K::QuotaExhausted);
  if (kind == "done") {
    done = true;
    return event_of(K::Disconnected);
  }
  return std::nullopt;
}

audio::Outcome<audio::CloudStreamParts> connect_cloud_stream(const std::string& ws_base, const std::string& session_id,
                                                             const std::string& id_token, Sender<CloudEvent> events,
                                                             const CloudStreamOptions& options) {
  using Result = audio::Outcome<audio::CloudStreamParts>;
  // Checked before the id is used in the log line or the URL.
  if (!valid_session_id(session_id)) return Result::failure("Invalid session id");
  TLOG_INFO(kTarget, "Connecting to cloud STT: {}/ws/stream/{}", ws_base, session_id);
  const std::string url = ws_base + "/ws/stream/" + url::encode_path_segment(session_id) +
                          "?token=" + url::encode_query_value(id_token);
  ws::Options wo;
  wo.ca_file = options.ca_file;
  auto opened = ws::connect(url, wo);
  if (!opened) return Result::failure("WebSocket connect failed: " + opened.error());
  auto conn = opened.value();
  // No thread is running yet, so closing here is all the cleanup needed, and the caller has
  // received no event.
  if (auto e = conn->send_text(cloud_start_message())) {
    conn->close();
    return Result::failure("Failed to send start: " + *e);
  }
  // Sent before the receiver starts, so it precedes whatever the server says. A "connected"
  // message from the server produces a second Connected event.
  events.send(event_of(CloudEvent::Kind::Connected));

  auto [audio_tx, audio_rx] = make_channel<audio::AudioFrame>(audio::kAudioFramesCapacity);
  auto [stop_tx, stop_rx] = make_oneshot<audio::CloudStop>();
  auto seq = std::make_shared<std::atomic<uint32_t>>(0);

  // This lambda is not mutable, so a receiver captured directly would be const and could not be
  // moved out; behind a shared_ptr it can.
  rt::spawn_thread("cloud-sender", [conn, frames = std::make_shared<Receiver<audio::AudioFrame>>(std::move(audio_rx)),
                      stop = std::make_shared<Receiver<audio::CloudStop>>(std::move(stop_rx)),
                      keep_alive = options.keep_alive] {
    cloud_stream_sender(conn, std::move(*frames), std::move(*stop), keep_alive);
  }).detach();
  rt::spawn_thread("cloud-receiver", [conn, events = std::move(events)]() mutable { cloud_stream_receiver(conn, std::move(events)); }).detach();
  return audio::CloudStreamParts{seq, std::move(audio_tx), std::move(stop_tx)};
}

// The seam passes no options, so these streams use the 30,000 ms keep-alive and no extra trust
// anchors.
audio::ConnectCloudStream cloud_stream_connector() {
  return [](const std::string& ws_base, const std::string& session_id, const std::string& id_token,
            Sender<CloudEvent> events) {
    return connect_cloud_stream(ws_base, session_id, id_token, std::move(events));
  };
}

}  // namespace tessaran::stt
