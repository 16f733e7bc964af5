// The WAV reader of cached recordings and batch transcription: any bytes give a
// refusal with the reader's prefix or samples read window by window, which are
// the samples read all at once, within [-1, 1] for integer formats, and never
// read from beyond the bytes.
#include "fuzz_check.h"
#include "stt/batch.h"

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Whether the fmt chunk before the data, found by walking the chunks, declares float samples.
bool float_format(const uint8_t* d, size_t size) {
  const auto le = [d](size_t at, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | d[at + k];
    return v;
  };
  bool is_float = false;
  for (size_t at = 12; at + 8 <= size && std::memcmp(d + at, "data", 4) != 0;) {
    const uint32_t len = le(at + 4, 4);
    if (std::memcmp(d + at, "fmt ", 4) == 0 && at + 10 <= size) {
      const uint32_t tag = le(at + 8, 2);
      is_float = tag == 3 || (tag == 0xFFFE && at + 34 <= size && le(at + 32, 2) == 3);
    }
    at += 8 + size_t(len) + (len & 1);
  }
  return is_float;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaran;
  const std::span<const uint8_t> bytes(data, size);
  auto opened = stt::WavSamples16k::from(bytes);
  if (!opened) {
    FUZZ_CHECK(opened.error().starts_with("WAVファイルの読み込みに失敗: "), "refusal without the prefix: %s",
               opened.error().c_str());
    return 0;
  }
  auto& w = opened.value();
  // A tiny rate makes a long recording of a few bytes: only so much is read here.
  constexpr size_t kRead = size_t(1) << 14;
  const size_t n = std::min(w.size(), kRead);
  const bool is_float = float_format(data, size);

  std::vector<float> windows;
  const size_t step = 1 + (size % 1024);
  for (size_t start = 0; start < n; start += step) {
    const auto part = w.window(start, std::min(step, n - start));
    FUZZ_CHECK(part.size() == std::min(step, n - start), "window at %zu holds %zu", start, part.size());
    windows.insert(windows.end(), part.begin(), part.end());
  }
  FUZZ_CHECK(w.window(w.size(), 10).empty(), "a window past the end holds samples");

  if (w.size() <= kRead && !w.failure()) {
    auto all = stt::read_cached_wav(bytes);
    FUZZ_CHECK(all && all.value().size() == w.size(), "read at once: another size");
    for (size_t i = 0; i < n; ++i)
      FUZZ_CHECK(std::memcmp(&all.value()[i], &windows[i], sizeof(float)) == 0, "sample %zu differs by window", i);
  }
  if (!is_float)
    for (size_t i = 0; i < windows.size(); ++i)
      FUZZ_CHECK(windows[i] >= -1.0f && windows[i] <= 1.0f, "sample %zu is %g", i, double(windows[i]));
  return 0;
}
