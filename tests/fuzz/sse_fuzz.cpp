// The local model's event stream: lines out of pieces, whatever the pieces, and
// what one line gives (a delta is the non-empty content of the first choice).
#include "assistant/sse.h"
#include "fuzz_check.h"
#include "support/utf8.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Splits the input three times with different piece sizes, holds the results to one another, then
// parses the lines and checks each delta against a separate JSON read. The parser gets the lines
// the splitter gave, or the whole input when it gave none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaran;
  const std::string_view input = fuzz::text_of(data, size);

  std::vector<std::string> reference;
  // For the 8 bytes of "data: x\n", a step of 9 feeds one piece, a step of 1 feeds eight, and a
  // step of 5 feeds "data:" and " x\n".
  for (size_t step : {input.size() + 1, size_t(1), size_t(5)}) {
    assistant::LineSplitter lines;
    std::vector<std::string> got;
    for (size_t i = 0; i < input.size(); i += step) {
      lines.feed(input.substr(i, step));
      while (auto line = lines.next()) {
        FUZZ_CHECK(line->find('\n') == line->size() - 1, "a line that is not one line");
        got.push_back(std::move(*line));
      }
    }
    std::string joined;
    for (const auto& l : got) joined += l;
    // An unfinished line stays in rest(): "a\nb" gives the line "a\n" and the rest "b".
    FUZZ_CHECK(joined + lines.rest() == input, "lines and rest are not the input (pieces of %zu)", step);
    if (reference.empty()) reference = got;
    FUZZ_CHECK(got == reference, "lines differ with pieces of %zu", step);
  }

  for (const std::string_view line : reference.empty() ? std::vector<std::string_view>{input}
                                                        : std::vector<std::string_view>(reference.begin(), reference.end())) {
    const auto parsed = assistant::parse_sse_line(line);
    // A line that is not UTF-8 leaves t empty, so any kind but Skip fails the next check.
    const std::string_view t = utf8::valid(line) ? utf8::trim(line) : std::string_view();
    if (parsed.kind != assistant::SseLine::Skip) FUZZ_CHECK(t.starts_with("data:"), "a line without data: taken");
    if (parsed.kind == assistant::SseLine::Done) FUZZ_CHECK(t.ends_with("[DONE]"), "done without [DONE]");
    if (parsed.kind == assistant::SseLine::Delta) {
      FUZZ_CHECK(!parsed.delta.empty() && utf8::valid(parsed.delta), "a delta empty or not UTF-8");
      // The same content from the payload read as a whole.
      const auto j = nlohmann::json::parse(utf8::trim(t.substr(5)), nullptr, false);
      // Malformed JSON parses to a discarded value, which is_object() stops before the indexing.
      FUZZ_CHECK(j.is_object() && j["choices"][0]["delta"]["content"] == parsed.delta, "delta not the content");
    }
  }
  return 0;
}
