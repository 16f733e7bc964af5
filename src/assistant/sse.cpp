/*
 * Cuts a byte stream into lines and reads each as a server-sent event: next() hands out the
 * complete lines held so far, and parse_sse_line() turns one into a text delta, the end mark or
 * nothing, so malformed input is skipped and not reported.
 */
#include "assistant/sse.h"

#include "support/json_text.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

namespace tessaran::assistant {

std::optional<std::string> LineSplitter::next() {
  auto nl = buffer_.find('\n', start_);
  if (nl == std::string::npos) {
    // Lines already handed out are erased only here, once no complete line is left, instead of
    // shifting the buffer for each line.
    buffer_.erase(0, start_);
    start_ = 0;
    return std::nullopt;
  }
  std::string line = buffer_.substr(start_, nl + 1 - start_);
  start_ = nl + 1;
  return line;
}

SseLine parse_sse_line(std::string_view raw_line) {
  if (!utf8::valid(raw_line)) return {};
  std::string_view line = utf8::trim(raw_line);
  if (line.empty() || !line.starts_with("data:")) return {};
  // The space after the colon is optional: "data: {}" and "data:{}" give the same payload.
  line.remove_prefix(line.starts_with("data: ") ? 6 : 5);
  std::string_view payload = utf8::trim(line);
  if (payload == "[DONE]") return {SseLine::Done, {}};
  auto parsed = parse_json_text(payload);
  if (!parsed || !parsed->is_object()) return {};
  const nlohmann::json& json = *parsed;
  auto choices = json.find("choices");
  if (choices == json.end() || !choices->is_array() || choices->empty()) return {};
  const auto& first = (*choices)[0];
  if (!first.is_object()) return {};
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return {};
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return {};
  std::string text = content->get<std::string>();
  if (text.empty()) return {};
  return {SseLine::Delta, std::move(text)};
}

}  // namespace tessaran::assistant
