// Payloads of `stt-transcript`; their text is made valid UTF-8 (utf8::lossy).
#pragma once

#include "audio/recognizer_seam.h"
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::audio {

// {"type", "text", "source"} and, when given, "detectedLang" (a code or null).
nlohmann::ordered_json transcript_json(std::string_view type, const std::string& text, std::string_view source,
                                       const std::optional<std::optional<std::string>>& detected_lang = std::nullopt);
// What was emitted of a live transcript: its first `bytes` while the
// recogniser's live state has not been emptied since (`resets`).
struct EmittedText {
  std::optional<uint64_t> resets;
  size_t bytes = 0;
};

// A partial of a recogniser's live transcript: only what it added to what was
// emitted before goes (AppHandle::emit_text_json); `emitted` follows it.
void emit_live_partial(AppHandle& app, const LiveText& live, EmittedText& emitted, std::string_view source,
                       const std::optional<std::optional<std::string>>& detected_lang = std::nullopt);
// Emits with the payload's keys in their order (AppHandle::emit would sort them).
void emit_ordered(AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace tessaran::audio
