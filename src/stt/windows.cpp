#include "stt/windows.h"

#include "support/utf8.h"

#include <algorithm>
#include <cmath>

namespace tessaran::stt {

namespace {

// Where the units of `s` from its last `keep` bytes or so on begin: a byte that is
// no continuation byte starts a unit, and so does one after three continuation bytes.
size_t tail_start(std::string_view s, size_t keep) {
  if (s.size() <= keep) return 0;
  const auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  const size_t at = s.size() - keep;
  for (size_t back = 0; back < 4 && back <= at; ++back)
    if (!continuation(at - back)) return at - back;
  return at;
}

// Bytes of `second` that the end of `first` already holds: its longest beginning of
// up to 12 characters that `first` ends with. Only the end of `first` is read.
size_t overlap_bytes(std::string_view first, std::string_view second) {
  // 12 characters are at most 48 bytes; more is read so that a unit is never cut.
  const std::string_view end = first.substr(tail_start(first, 64));
  auto a = utf8::chars(end);
  // The first 12 units of `second` lie in its first 48 bytes: the ones after them do not matter.
  auto b = utf8::chars(second.substr(0, 64));
  size_t n = std::min({a.size(), b.size(), kMergeLimit});
  for (size_t k = n; k >= 1; --k) {
    // The last k characters of the first text as bytes, against the first k of the second.
    size_t a_from = size_t(a[a.size() - k].data() - end.data());
    size_t b_len = size_t(b[k - 1].data() + b[k - 1].size() - second.data());
    if (end.substr(a_from) == second.substr(0, b_len)) return b_len;
  }
  return 0;
}

}  // namespace

std::string merge_overlapping_text(std::string_view first, std::string_view second) {
  std::string out(first);
  out += second.substr(overlap_bytes(first, second));
  return out;
}

void merge_into(std::string& transcript, std::string_view window_text) {
  if (transcript.empty())
    transcript = window_text;
  else
    transcript += window_text.substr(overlap_bytes(transcript, window_text));
}

std::optional<audio::LiveText> LiveWindows::accept(std::span<const float> samples, const Decode& decode) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::optional<audio::LiveText> out;
  while (buffer_.size() >= kWindowSamples) {
    std::vector<float> window(buffer_.begin(), buffer_.begin() + kWindowSamples);
    buffer_.erase(buffer_.begin(), buffer_.begin() + kHopSamples);
    auto text = decode(window);
    if (!text || text->text.size() < kMinWindowTextBytes) continue;
    merge_into(transcript_, text->text);
    out = audio::LiveText{{}, resets_, std::move(*text)};
  }
  if (out) out->transcript = transcript_;
  return out;
}

std::optional<std::vector<float>> LiveWindows::take_tail(bool usable) {
  std::optional<std::vector<float>> tail;
  if (buffer_.size() > kMinTailSamples && usable) {
    float sum = 0;  // in 32-bit float, as the level meter
    for (float x : buffer_) sum += x * x;
    if (std::sqrt(sum / float(buffer_.size())) >= kTailSilenceRms) tail = std::move(buffer_);
  }
  reset();
  return tail;
}

void LiveWindows::reset() {
  // A long recording's transcript and samples go back to the allocator, not only out of use.
  std::vector<float>().swap(buffer_);
  std::string().swap(transcript_);
  ++resets_;
}

BatchWindows BatchWindows::of(size_t n) {
  BatchWindows w;
  w.count = n >= kWindowSamples ? (n - kWindowSamples) / kHopSamples + 1 : 0;
  w.tail_start = w.count * kHopSamples;
  w.decode_tail = n > w.tail_start && n - w.tail_start > kMinTailSamples;
  return w;
}

double batch_progress(size_t start, size_t n) {
  return std::min(100.0, double(start + kHopSamples) / double(n) * 100.0);
}

uint64_t sample_ms(size_t sample) { return static_cast<uint64_t>(double(sample) / 16000.0 * 1000.0); }

}  // namespace tessaran::stt
