#include "audio/transcript.h"

#include "support/utf8.h"

namespace tessaran::audio {

void emit_ordered(AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) {
  app.emit_json(event, payload.dump());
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
