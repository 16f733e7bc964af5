/*
 * Builds transcript payloads and hands them to the app handle. Live partials carry only the text
 * past what the caller's EmittedText records, while transcript_json puts the whole text into a
 * payload whose keys keep their insertion order.
 */
#include "audio/transcript.h"

#include "support/utf8.h"

#include <algorithm>

namespace tessaran::audio {

void emit_ordered(AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) {
  app.emit_json(event, payload.dump());
}

void emit_live_partial(AppHandle& app, const LiveText& live, EmittedText& emitted, std::string_view source,
                       const std::optional<std::optional<std::string>>& detected_lang) {
  nlohmann::ordered_json fields;
  fields["type"] = "partial";
  fields["source"] = source;
  // An empty outer optional leaves the key out; an empty inner one sends null.
  if (detected_lang) fields["detectedLang"] = *detected_lang ? nlohmann::ordered_json(**detected_lang) : nullptr;
  // Within one live state the transcript only grows at its end.
  const size_t kept = emitted.resets == live.resets ? std::min(emitted.bytes, live.transcript.size()) : 0;
  app.emit_text_json("stt-transcript", source, fields.dump(), kept, live.transcript.substr(kept));
  // The next call measures from here: after 10 bytes, a 14-byte transcript sends its last 4, but a
  // changed `resets` sends all 14.
  emitted = {live.resets, live.transcript.size()};
}

nlohmann::ordered_json transcript_json(std::string_view type, const std::string& text, std::string_view source,
                                       const std::optional<std::optional<std::string>>& detected_lang) {
  nlohmann::ordered_json j;
  j["type"] = type;
  j["text"] = utf8::lossy(text);
  j["source"] = source;
  if (detected_lang) j["detectedLang"] = *detected_lang ? nlohmann::ordered_json(**detected_lang) : nullptr;
  return j;
}

}  // namespace tessaran::audio
