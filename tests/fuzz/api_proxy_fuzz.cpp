// The REST proxy's reading of reply bodies: the JSON check against the grammar
// (nlohmann's reader, made alike to JSON.parse), the charset decoding, and the
// chat stream's block splitter fed in pieces against a split of the whole.
// Input: the content type, a line feed, the body.
#include "commands/api_proxy.h"
#include "fuzz_check.h"
#include "support/json_text.h"
#include "support/utf8.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

// The blocks before each "\n\n" of `text`, as the splitter promises them.
std::vector<std::string> blocks_of(std::string_view text) {
  std::vector<std::string> out;
  for (size_t start = 0, at; (at = text.find("\n\n", start)) != std::string_view::npos; start = at + 2)
    out.push_back(tessaran::utf8::lossy(text.substr(start, at - start)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaran;
  const std::string_view input = fuzz::text_of(data, size);
  const size_t nl = input.find('\n');
  const std::optional<std::string> content_type =
      nl == std::string_view::npos || nl == 0 ? std::nullopt : std::optional(std::string(input.substr(0, nl)));
  const std::string_view body = nl == std::string_view::npos ? input : input.substr(nl + 1);

  // Decoded text is UTF-8, the same from either overload; without another charset, the lossy reading.
  const std::string text = decode_body(body, content_type);
  FUZZ_CHECK(utf8::valid(text), "decoded body is not UTF-8");
  FUZZ_CHECK(decode_body(std::string(body), content_type) == text, "the two decoders disagree");
  std::string lower = content_type.value_or("");
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("charset=") == std::string::npos) FUZZ_CHECK(text == utf8::lossy(body), "no charset, yet not the lossy text");

  // JSON as the page's parser takes it, once a leading byte-order mark is dropped.
  if (utf8::valid(body)) {
    const bool json = is_json_text(body);
    const std::string_view unmarked = body.starts_with("\xEF\xBB\xBF") ? body.substr(3) : body;
    const bool grammar = fuzz::json_by_grammar(unmarked);
    FUZZ_CHECK(json == grammar, "is_json_text %d, the grammar %d", json, grammar);
  }

  // Blocks: the same whatever the pieces, and the same as a split of the whole.
  const std::vector<std::string> whole = blocks_of(body);
  for (size_t step : {size_t(1), size_t(2), size_t(7), body.size() / 3 + 1}) {
    SseSplitter splitter;
    std::vector<std::string> got;
    for (size_t i = 0; i < body.size(); i += step)
      for (auto& b : splitter.feed(body.substr(i, step))) got.push_back(std::move(b));
    FUZZ_CHECK(got == whole, "blocks fed %zu bytes at a time differ", step);
  }
  return 0;
}
