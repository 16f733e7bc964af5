// Payloads of `stt-transcript`; their text is made valid UTF-8 (utf8::lossy).
#pragma once

#include "support/app_handle.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessaran::audio {

// {"type", "text", "source"} and, when given, "detectedLang" (a code or null).
nlohmann::ordered_json transcript_json(std::string_view type, const std::string& text, std::string_view source,
                                       const std::optional<std::optional<std::string>>& detected_lang = std::nullopt);
// Emits with the payload's keys in their order (AppHandle::emit would sort them).
void emit_ordered(AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace tessaran::audio
