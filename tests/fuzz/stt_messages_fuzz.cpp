// The server messages of the session-events and cloud speech WebSockets: any
// text frame gives nothing or an event whose fields come from the message, and
// the page's payload made of it is JSON that reads back the same.
#include "fuzz_check.h"
#include "stt/cloud_stream.h"
#include "stt/session_events.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaran;
  using Kind = audio::CloudEvent::Kind;
  const std::string text(fuzz::text_of(data, size));
  const auto j = nlohmann::json::parse(text, nullptr, false);
  const auto field = [&](const char* key) -> std::optional<std::string> {
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
    return j[key].get<std::string>();
  };

  if (auto ev = stt::session_event_from_text(text)) {
    FUZZ_CHECK(!j.is_discarded() && ev->raw_json == text, "an event of text that is not JSON, or not its text");
    FUZZ_CHECK(ev->event_type == field("event").value_or("unknown") && ev->session_id == field("sessionId").value_or(""),
               "event fields");
    // As the forwarder hands it to the page.
    const nlohmann::ordered_json payload = {
        {"eventType", ev->event_type}, {"sessionId", ev->session_id}, {"rawJson", ev->raw_json}};
    const auto back = nlohmann::json::parse(payload.dump(), nullptr, false);
    FUZZ_CHECK(back.is_object() && back["rawJson"] == text, "the payload does not read back");
  } else {
    // The library's reader ends the text at a NUL: the whole text is JSON only without one.
    FUZZ_CHECK(j.is_discarded() || text.find('\0') != std::string::npos, "JSON text without an event");
  }

  bool done = true;
  const auto cloud = stt::cloud_event_from_text(text, done);
  FUZZ_CHECK(done == (field("event") == "done"), "done %d for event %s", done, field("event").value_or("-").c_str());
  if (!cloud) return 0;
  FUZZ_CHECK(field("event").has_value(), "a cloud event without an event field");
  FUZZ_CHECK(utf8::valid(cloud->text), "event text is not UTF-8");
  if (cloud->kind == Kind::Partial || cloud->kind == Kind::Final)
    FUZZ_CHECK(cloud->text == field("text").value_or(""), "transcript is not the message's text");
  if (cloud->kind == Kind::Error) FUZZ_CHECK(cloud->text == field("message").value_or("Unknown error"), "error text");
  if (cloud->kind == Kind::QuotaWarning) FUZZ_CHECK(std::isfinite(cloud->remaining_seconds), "remaining seconds");
  FUZZ_CHECK((cloud->kind == Kind::Disconnected) == done, "disconnected without done");
  return 0;
}
