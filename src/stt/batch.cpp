#include "stt/batch.h"

#include "audio/cache.h"
#include "stt/sherpa.h"
#include "stt/sherpa_text.h"
#include "stt/translation_recognizer.h"
#include "support/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaran::stt {

namespace {

constexpr const char* T = kBatchTarget;
constexpr const char* kWavPrefix = "WAVファイルの読み込みに失敗: ";
// Guard against a rate so low that the resampled audio could not be held.
constexpr double kMaxResampledSamples = 16'000.0 * 60 * 60 * 48;

struct Reader {
  std::span<const uint8_t> b;
  size_t pos = 0;
  bool take(size_t n, const uint8_t** out) {
    if (b.size() - pos < n) return false;
    *out = b.data() + pos;
    pos += n;
    return true;
  }
};
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

struct Format {
  bool is_float = false;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;        // container bits per sample
  uint16_t block_align = 0;
};

// The RIFF/WAVE reader. Error texts are those its callers show after the prefix.
std::variant<std::vector<float>, std::string> decode_wav(std::span<const uint8_t> bytes, Format* fmt_out) {
  const std::string short_read = "Failed to read enough bytes.";
  Reader r{bytes};
  const uint8_t* p;
  if (!r.take(12, &p)) return short_read;
  if (std::memcmp(p, "RIFF", 4) != 0) return std::string("Ill-formed WAVE file: no RIFF tag found");
  if (std::memcmp(p + 8, "WAVE", 4) != 0) return std::string("Ill-formed WAVE file: no WAVE tag found");

  std::optional<Format> fmt;
  for (;;) {
    if (!r.take(8, &p)) return short_read;
    uint32_t len = le32(p + 4);
    if (std::memcmp(p, "fmt ", 4) == 0) {
      if (len < 16) return std::string("Ill-formed WAVE file: invalid fmt chunk size");
      const uint8_t* f;
      if (!r.take(16, &f)) return short_read;
      uint16_t tag = le16(f);
      Format out;
      out.channels = le16(f + 2);
      out.rate = le32(f + 4);
      uint32_t byte_rate = le32(f + 8);
      out.block_align = le16(f + 12);
      out.bits = le16(f + 14);
      size_t consumed = 16;
      auto sub = [&](const char* what) { return std::string("Ill-formed WAVE file: ") + what; };
      if (tag == 1 || tag == 3) {
        if (len != 16 && len != 18 && len != 40) return sub("unexpected fmt chunk size");
        if (len >= 18) {
          const uint8_t* c;
          if (!r.take(2, &c)) return short_read;
          consumed += 2;
          uint16_t cb = le16(c);
          if ((len == 18 && cb != 0) || (len == 40 && cb != 22)) return sub("unexpected WAVEFORMATEX size");
        }
        out.is_float = tag == 3;
      } else if (tag == 0xFFFE) {
        if (len != 40) return sub("unexpected fmt chunk size");
        const uint8_t* e;
        if (!r.take(24, &e)) return short_read;
        consumed += 24;
        if (le16(e) != 22) return sub("unexpected WAVEFORMATEXTENSIBLE size");
        uint16_t valid_bits = le16(e + 2);
        if (valid_bits > out.bits) return sub("sample bits exceeds size of sample");
        uint16_t sub_tag = le16(e + 8);
        if (sub_tag != 1 && sub_tag != 3) return std::string("The wave format of the file is not supported.");
        out.is_float = sub_tag == 3;
      } else {
        return std::string("The wave format of the file is not supported.");
      }
      if (out.channels == 0) return sub("file contains zero channels");
      if (out.bits == 0) return sub("bits per sample is 0");
      if (out.bits % 8 != 0) return sub("bits per sample is not a multiple of 8");
      if (out.is_float && out.bits != 32) return sub("bits per sample is not 32");
      if (!out.is_float && out.bits > 32) return std::string("The wave format of the file is not supported.");
      if (out.block_align != out.channels * (out.bits / 8) || byte_rate != uint64_t(out.block_align) * out.rate)
        return sub("inconsistent fmt chunk");
      size_t rest = len - consumed + (len & 1);
      if (!r.take(rest, &p)) return short_read;
      fmt = out;
    } else if (std::memcmp(p, "data", 4) == 0) {
      if (!fmt) return std::string("Ill-formed WAVE file: missing fmt chunk");
      if (len % fmt->block_align != 0)
        return std::string("Ill-formed WAVE file: data chunk length is not a multiple of sample size");
      // Samples cut off by the end of the file are skipped.
      size_t available = std::min<size_t>(len, r.b.size() - r.pos);
      size_t bytes_per = fmt->bits / 8;
      size_t count = available / bytes_per;
      std::vector<float> samples;
      samples.reserve(count);
      const uint8_t* d = r.b.data() + r.pos;
      if (fmt->is_float) {
        for (size_t i = 0; i < count; ++i) {
          uint32_t u = le32(d + 4 * i);
          float v;
          std::memcpy(&v, &u, 4);
          samples.push_back(v);
        }
      } else if (bytes_per == 2) {
        for (size_t i = 0; i < count; ++i) samples.push_back(float(int16_t(le16(d + 2 * i))) / 32768.0f);
      } else {
        const double scale = std::ldexp(1.0, fmt->bits - 1);
        for (size_t i = 0; i < count; ++i) {
          const uint8_t* s = d + bytes_per * i;
          int64_t v;
          if (bytes_per == 1) {
            v = int64_t(s[0]) - 128;
          } else {
            uint64_t u = 0;
            for (size_t k = 0; k < bytes_per; ++k) u |= uint64_t(s[k]) << (8 * k);
            v = int64_t(u << (64 - 8 * bytes_per)) >> (64 - 8 * bytes_per);
          }
          samples.push_back(float(double(v) / scale));
        }
      }
      *fmt_out = *fmt;
      return samples;
    } else {
      size_t skip = size_t(len) + (len & 1);
      if (!r.take(skip, &p)) return short_read;
    }
  }
}

}  // namespace

std::variant<std::vector<float>, std::string> read_cached_wav(std::span<const uint8_t> bytes) {
  Format fmt;
  auto decoded = decode_wav(bytes, &fmt);
  if (auto* e = std::get_if<std::string>(&decoded)) return kWavPrefix + *e;
  std::vector<float> samples = std::move(std::get<std::vector<float>>(decoded));

  if (fmt.channels > 1) {
    size_t ch = fmt.channels;
    std::vector<float> mono((samples.size() + ch - 1) / ch);
    for (size_t i = 0; i < mono.size(); ++i) {
      float sum = 0;
      for (size_t k = i * ch; k < std::min(samples.size(), (i + 1) * ch); ++k) sum += samples[k];
      mono[i] = sum / float(ch);
    }
    samples = std::move(mono);
  }
  if (fmt.rate == 16000) return samples;
  if (fmt.rate == 0) return std::string(kWavPrefix) + "sample rate is 0";

  const double ratio = 16000.0 / double(fmt.rate);
  const double out_len = std::floor(double(samples.size()) * ratio);
  if (out_len > kMaxResampledSamples) return std::string(kWavPrefix) + "sample rate too low to resample";
  std::vector<float> out(static_cast<size_t>(out_len));
  const size_t n = samples.size();
  for (size_t i = 0; i < out.size(); ++i) {
    double pos = double(i) / ratio;
    size_t j = static_cast<size_t>(pos);
    float s0 = j < n ? samples[j] : 0.0f;
    float s1 = j + 1 < n ? samples[j + 1] : s0;
    out[i] = float(s0 + (s1 - s0) * (pos - double(j)));
  }
  return out;
}

BatchWindows BatchWindows::of(size_t n) {
  BatchWindows w;
  w.count = n >= kWindowSamples ? (n - kWindowSamples) / kHopSamples + 1 : 0;
  w.tail_start = w.count * kHopSamples;
  w.decode_tail = n > w.tail_start && n - w.tail_start >= kMinTailSamples;
  return w;
}

double batch_progress(size_t start, size_t n) {
  return std::min(100.0, double(start + kHopSamples) / double(n) * 100.0);
}

uint64_t sample_ms(size_t sample) { return static_cast<uint64_t>(double(sample) / 16000.0 * 1000.0); }

nlohmann::ordered_json to_json(const TranscriptSegment& s) {
  nlohmann::ordered_json j;
  j["startMs"] = s.start_ms;
  j["endMs"] = s.end_ms;
  j["text"] = s.text;
  j["detectedLang"] = s.detected_lang ? nlohmann::ordered_json(*s.detected_lang) : nlohmann::ordered_json(nullptr);
  return j;
}

namespace {

// The cached samples, or the error text that ends the command.
std::variant<std::vector<float>, std::string> load_samples(const AppState& state, const std::string& session_id) {
  CachedAudio cached = read_cached_audio(*state.audio_cache, session_id);
  if (auto* e = std::get_if<std::string>(&cached)) return *e;
  if (std::holds_alternative<std::monostate>(cached)) return std::string("この録音の音声キャッシュが見つかりません");
  auto samples = read_cached_wav(std::get<std::vector<uint8_t>>(cached));
  if (auto* s = std::get_if<std::vector<float>>(&samples); s && s->empty()) return std::string("音声データが空です");
  return samples;
}

// `batch-transcribe-progress` after a complete window; `count_key` names the
// command's own count.
void emit_progress(AppHandle& app, const std::string& session_id, size_t start, size_t n, size_t windows,
                   const char* count_key, size_t count) {
  nlohmann::ordered_json ev;
  ev["sessionId"] = session_id;
  ev["progress"] = batch_progress(start, n);
  ev["windowCount"] = windows;
  ev[count_key] = count;
  app.emit_json("batch-transcribe-progress", ev.dump());
}

}  // namespace

std::variant<std::string, std::string> batch_transcribe(const AppState& state, AppHandle& app,
                                                        const std::string& session_id) {
  using Out = std::variant<std::string, std::string>;
  auto loaded = load_samples(state, session_id);
  if (auto* e = std::get_if<std::string>(&loaded)) return Out(std::in_place_index<1>, *e);
  const std::vector<float>& samples = std::get<std::vector<float>>(loaded);
  const size_t n = samples.size();
  TLOG_INFO(T, "[BatchTranscribe] session={}, {:.1f}s of audio ({} samples)", session_id, double(n) / 16000.0, n);

  std::string merged;
  auto add = [&](std::span<const float> part) -> std::optional<std::string> {
    auto& slot = local_recognizer();
    std::unique_lock lock(slot.mutex);
    TextResult r = slot.recognizer.recognize_samples(part);
    lock.unlock();
    if (!r.ok()) return r.error;
    std::string_view text = trim(r.text);
    if (text.size() >= 2) merged = merged.empty() ? std::string(text) : merge_overlapping_text(merged, text);
    return std::nullopt;
  };

  BatchWindows w = BatchWindows::of(n);
  std::span<const float> all(samples);
  for (size_t k = 0; k < w.count; ++k) {
    size_t start = k * kHopSamples;
    if (auto e = add(all.subspan(start, kWindowSamples))) return Out(std::in_place_index<1>, *e);
    emit_progress(app, session_id, start, n, k + 1, "textLength", merged.size());
  }
  if (w.decode_tail)
    if (auto e = add(all.subspan(w.tail_start))) return Out(std::in_place_index<1>, *e);
  TLOG_INFO(T, "[BatchTranscribe] Done: {} windows, {} chars", w.count, merged.size());
  return Out(std::in_place_index<0>, std::move(merged));
}

std::variant<std::vector<TranscriptSegment>, std::string> batch_transcribe_translate(const AppState& state,
                                                                                     AppHandle& app,
                                                                                     const std::string& session_id) {
  auto loaded = load_samples(state, session_id);
  if (auto* e = std::get_if<std::string>(&loaded)) return *e;
  const std::vector<float>& samples = std::get<std::vector<float>>(loaded);
  const size_t n = samples.size();
  {
    auto& slot = translation_recognizer();
    std::lock_guard lock(slot.mutex);
    if (!slot.recognizer.status().loaded)
      return std::string("翻訳モデルが読み込まれていません。設定画面でモデルをダウンロードしてください。");
  }
  TLOG_INFO(T, "[BatchTranscribe] translate session={}, {:.1f}s of audio", session_id, double(n) / 16000.0);

  std::vector<TranscriptSegment> segments;
  auto add = [&](const TranslationText& decoded, size_t start, size_t end) {
    if (decoded.text.empty()) return;
    ParsedTags parsed = parse_translation_result(decoded);
    if (utf8_chars(parsed.text).size() >= 2)
      segments.push_back(TranscriptSegment{sample_ms(start), sample_ms(end), parsed.text, parsed.language});
  };

  BatchWindows w = BatchWindows::of(n);
  std::span<const float> all(samples);
  for (size_t k = 0; k < w.count; ++k) {
    size_t start = k * kHopSamples;
    TranslationText decoded;
    {
      auto& slot = translation_recognizer();
      std::lock_guard lock(slot.mutex);
      decoded = slot.recognizer.decode(all.subspan(start, kWindowSamples));
    }
    if (!decoded.ok()) return *decoded.error;
    add(decoded, start, start + kWindowSamples);
    emit_progress(app, session_id, start, n, k + 1, "chunkCount", segments.size());
  }
  if (w.decode_tail) {
    TranslationText decoded = decode_translation(all.subspan(w.tail_start));
    if (!decoded.ok()) return *decoded.error;
    add(decoded, w.tail_start, n);
  }
  TLOG_INFO(T, "[BatchTranscribe] translate done: {} windows, {} chunks", w.count, segments.size());
  return segments;
}

}  // namespace tessaran::stt
