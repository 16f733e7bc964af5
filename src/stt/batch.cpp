#include "stt/batch.h"

#include "audio/cache.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaran::stt {

namespace {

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


// The RIFF/WAVE reader: the format and where the samples lie. Error texts are
// those its callers show after the prefix.
Outcome<WavData> parse_wav(std::span<const uint8_t> bytes) {
  using Out = Outcome<WavData>;
  const std::string short_read = "Failed to read enough bytes.";
  Reader r{bytes};
  const uint8_t* p;
  if (!r.take(12, &p)) return Out::failure(short_read);
  if (std::memcmp(p, "RIFF", 4) != 0) return Out::failure("Ill-formed WAVE file: no RIFF tag found");
  if (std::memcmp(p + 8, "WAVE", 4) != 0) return Out::failure("Ill-formed WAVE file: no WAVE tag found");

  std::optional<WavFormat> fmt;
  for (;;) {
    if (!r.take(8, &p)) return Out::failure(short_read);
    uint32_t len = le32(p + 4);
    if (std::memcmp(p, "fmt ", 4) == 0) {
      if (len < 16) return Out::failure("Ill-formed WAVE file: invalid fmt chunk size");
      const uint8_t* f;
      if (!r.take(16, &f)) return Out::failure(short_read);
      uint16_t tag = le16(f);
      WavFormat out;
      out.channels = le16(f + 2);
      out.rate = le32(f + 4);
      uint32_t byte_rate = le32(f + 8);
      out.block_align = le16(f + 12);
      out.bits = le16(f + 14);
      size_t consumed = 16;
      auto sub = [&](const char* what) { return std::string("Ill-formed WAVE file: ") + what; };
      if (tag == 1 || tag == 3) {
        if (len != 16 && len != 18 && len != 40) return Out::failure(sub("unexpected fmt chunk size"));
        if (len >= 18) {
          const uint8_t* c;
          if (!r.take(2, &c)) return Out::failure(short_read);
          consumed += 2;
          uint16_t cb = le16(c);
          if ((len == 18 && cb != 0) || (len == 40 && cb != 22)) return Out::failure(sub("unexpected WAVEFORMATEX size"));
        }
        out.is_float = tag == 3;
      } else if (tag == 0xFFFE) {
        if (len != 40) return Out::failure(sub("unexpected fmt chunk size"));
        const uint8_t* e;
        if (!r.take(24, &e)) return Out::failure(short_read);
        consumed += 24;
        if (le16(e) != 22) return Out::failure(sub("unexpected WAVEFORMATEXTENSIBLE size"));
        uint16_t valid_bits = le16(e + 2);
        if (valid_bits > out.bits) return Out::failure(sub("sample bits exceeds size of sample"));
        uint16_t sub_tag = le16(e + 8);
        if (sub_tag != 1 && sub_tag != 3) return Out::failure("The wave format of the file is not supported.");
        out.is_float = sub_tag == 3;
      } else {
        return Out::failure("The wave format of the file is not supported.");
      }
      if (out.channels == 0) return Out::failure(sub("file contains zero channels"));
      if (out.bits == 0) return Out::failure(sub("bits per sample is 0"));
      if (out.bits % 8 != 0) return Out::failure(sub("bits per sample is not a multiple of 8"));
      if (out.is_float && out.bits != 32) return Out::failure(sub("bits per sample is not 32"));
      if (!out.is_float && out.bits > 32) return Out::failure("The wave format of the file is not supported.");
      if (out.block_align != out.channels * (out.bits / 8) || byte_rate != uint64_t(out.block_align) * out.rate)
        return Out::failure(sub("inconsistent fmt chunk"));
      size_t rest = len - consumed + (len & 1);
      if (!r.take(rest, &p)) return Out::failure(short_read);
      fmt = out;
    } else if (std::memcmp(p, "data", 4) == 0) {
      if (!fmt) return Out::failure("Ill-formed WAVE file: missing fmt chunk");
      if (len % fmt->block_align != 0)
        return Out::failure("Ill-formed WAVE file: data chunk length is not a multiple of sample size");
      // Samples cut off by the end of the file are skipped.
      size_t available = std::min<size_t>(len, r.b.size() - r.pos);
      return WavData{*fmt, r.b.data() + r.pos, available / (fmt->bits / 8)};
    } else {
      size_t skip = size_t(len) + (len & 1);
      if (!r.take(skip, &p)) return Out::failure(short_read);
    }
  }
}


// Values [from, from + count) of the interleaved samples as floats.
void decode_values(const WavData& w, size_t from, size_t count, float* out) {
  const size_t bytes_per = w.fmt.bits / 8;
  const uint8_t* d = w.data + bytes_per * from;
  if (w.fmt.is_float) {
    for (size_t i = 0; i < count; ++i) {
      uint32_t u = le32(d + 4 * i);
      std::memcpy(&out[i], &u, 4);
    }
  } else if (bytes_per == 2) {
    for (size_t i = 0; i < count; ++i) out[i] = float(int16_t(le16(d + 2 * i))) / 32768.0f;
  } else {
    const double scale = std::ldexp(1.0, w.fmt.bits - 1);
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
      out[i] = float(double(v) / scale);
    }
  }
}

}  // namespace

Outcome<WavSamples16k> WavSamples16k::from(std::span<const uint8_t> bytes) {
  using Out = Outcome<WavSamples16k>;
  auto parsed = parse_wav(bytes);
  if (!parsed) return Out::failure(kWavPrefix + parsed.error());
  WavSamples16k w;
  w.wav_ = parsed.value();
  const size_t ch = w.wav_.fmt.channels;
  w.in_ = (w.wav_.count + ch - 1) / ch;  // a short last frame still counts
  if (w.wav_.fmt.rate == 16000) {
    w.size_ = w.in_;
    return w;
  }
  if (w.wav_.fmt.rate == 0) return Out::failure(std::string(kWavPrefix) + "sample rate is 0");
  w.ratio_ = 16000.0 / double(w.wav_.fmt.rate);
  const double out_len = std::floor(double(w.in_) * w.ratio_);
  if (out_len > kMaxResampledSamples) return Out::failure(std::string(kWavPrefix) + "sample rate too low to resample");
  w.size_ = size_t(out_len);
  return w;
}

void WavSamples16k::decode_mono(size_t from, size_t count, float* out) {
  const size_t ch = wav_.fmt.channels;
  if (ch == 1) return decode_values(wav_, from, count, out);
  const size_t values = std::min(wav_.count - from * ch, count * ch);
  frames_.resize(values);
  decode_values(wav_, from * ch, values, frames_.data());
  for (size_t i = 0; i < count; ++i) {
    float sum = 0;
    for (size_t k = i * ch; k < std::min(values, (i + 1) * ch); ++k) sum += frames_[k];
    out[i] = sum / float(ch);
  }
}

// Output [produced_, until) appended to out_, a block at a time: the input a block
// needs is decoded once, then interpolated (the same arithmetic as one whole pass).
void WavSamples16k::produce(size_t until) {
  constexpr size_t kBlock = 16384;
  while (produced_ < until) {
    const size_t i0 = produced_, i1 = std::min(until, produced_ + kBlock);
    const size_t at = out_.size();
    out_.resize(at + (i1 - i0));
    float* out = out_.data() + at;
    if (ratio_ == 0) {
      decode_mono(i0, i1 - i0, out);
    } else {
      const size_t j0 = std::min(in_, size_t(double(i0) / ratio_));
      const size_t j1 = std::min(in_, size_t(double(i1 - 1) / ratio_) + 2);
      input_.resize(j1 - j0);
      decode_mono(j0, j1 - j0, input_.data());
      const float* in = input_.data() - j0;  // indexed by input position
      for (size_t i = i0; i < i1; ++i) {
        double pos = double(i) / ratio_;
        size_t j = size_t(pos);
        float s0 = j < in_ ? in[j] : 0.0f;
        float s1 = j + 1 < in_ ? in[j + 1] : s0;
        out[i - i0] = float(s0 + (s1 - s0) * (pos - double(j)));
      }
    }
    produced_ = i1;
  }
}

std::span<const float> WavSamples16k::window(size_t start, size_t count) {
  start = std::min(start, size_);
  count = std::min(count, size_ - start);
  // What lies before `start` is not asked for again.
  if (start > out_start_) {
    const size_t drop = std::min(start, produced_) - out_start_;
    out_.erase(out_.begin(), out_.begin() + long(drop));
    out_start_ += drop;
    if (produced_ < start) {
      produced_ = start;
      out_start_ = start;
    }
  }
  produce(start + count);
  return std::span<const float>(out_).subspan(start - out_start_, count);
}

const uint8_t* WavSamples16k::read_upto() const {
  const size_t frames = ratio_ == 0 ? out_start_ : size_t(double(out_start_) / ratio_);
  return wav_.data + std::min(wav_.count * (wav_.fmt.bits / 8), frames * wav_.fmt.block_align);
}

Outcome<std::vector<float>> read_cached_wav(std::span<const uint8_t> bytes) {
  auto opened = WavSamples16k::from(bytes);
  if (!opened) return Outcome<std::vector<float>>::failure(opened.error());
  auto& w = opened.value();
  auto all = w.window(0, w.size());
  return std::vector<float>(all.begin(), all.end());
}

std::optional<std::string> CachedRecording::open(const AudioCache& cache, const std::string& session_id) {
  auto path = cache_file_path(cache, session_id);
  if (!path) return std::string("この録音の音声キャッシュが見つかりません");
  if (auto e = file_.map(*path)) return "Failed to read cached audio: " + *e;
  auto samples = WavSamples16k::from(file_.bytes());
  if (!samples) return samples.error();
  samples_.emplace(samples.take());
  if (samples_->size() == 0) return std::string("音声データが空です");
  return std::nullopt;
}

std::span<const float> CachedRecording::window(size_t start, size_t count) {
  auto w = samples_->window(start, count);
  file_.release_before(samples_->read_upto());
  return w;
}

nlohmann::ordered_json to_json(const TranscriptSegment& s) {
  nlohmann::ordered_json j;
  j["startMs"] = s.start_ms;
  j["endMs"] = s.end_ms;
  j["text"] = s.text;
  j["detectedLang"] = s.detected_lang ? nlohmann::ordered_json(*s.detected_lang) : nlohmann::ordered_json(nullptr);
  return j;
}

namespace {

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

Outcome<std::string> batch_transcribe(const AppState& state, AppHandle& app, const std::string& session_id) {
  using Out = Outcome<std::string>;
  CachedRecording samples;
  if (auto e = samples.open(*state.audio_cache, session_id)) return Out::failure(*e);
  const size_t n = samples.size();
  TLOG_INFO(kBatchTarget, "[BatchTranscribe] session={}, {:.1f}s of audio ({} samples)", session_id,
            double(n) / 16000.0, n);

  LocalRecognizer& recognizer = *state.local_recognizer;
  std::string merged;
  auto add = [&](std::span<const float> part) -> std::optional<std::string> {
    auto r = recognizer.recognize_samples(part);
    if (!r) return r.error();
    std::string_view text = utf8::trim(r.value());
    if (text.size() >= kMinWindowTextBytes) merge_into(merged, text);
    return std::nullopt;
  };

  BatchWindows w = BatchWindows::of(n);
  for (size_t k = 0; k < w.count; ++k) {
    size_t start = k * kHopSamples;
    if (auto e = add(samples.window(start, kWindowSamples))) return Out::failure(*e);
    emit_progress(app, session_id, start, n, k + 1, "textLength", merged.size());
  }
  if (w.decode_tail)
    if (auto e = add(samples.window(w.tail_start, n - w.tail_start))) return Out::failure(*e);
  TLOG_INFO(kBatchTarget, "[BatchTranscribe] Done: {} windows, {} chars", w.count, merged.size());
  return merged;
}

Outcome<std::vector<TranscriptSegment>> batch_transcribe_translate(const AppState& state, AppHandle& app,
                                                                   const std::string& session_id) {
  using Out = Outcome<std::vector<TranscriptSegment>>;
  CachedRecording samples;
  if (auto e = samples.open(*state.audio_cache, session_id)) return Out::failure(*e);
  const size_t n = samples.size();
  TranslationRecognizer& recognizer = *state.translation_recognizer;
  if (!recognizer.status().loaded)
    return Out::failure("翻訳モデルが読み込まれていません。設定画面でモデルをダウンロードしてください。");
  TLOG_INFO(kBatchTarget, "[BatchTranscribe] translate session={}, {:.1f}s of audio", session_id, double(n) / 16000.0);

  // Characters, not bytes: a single Japanese character is dropped here.
  std::vector<TranscriptSegment> segments;
  auto add = [&](const TranslationText& decoded, size_t start, size_t end) {
    if (decoded.text.empty()) return;
    audio::WindowText text = window_text(decoded);
    if (utf8::chars(text.text).size() >= 2)
      segments.push_back(TranscriptSegment{sample_ms(start), sample_ms(end), std::move(text.text), text.language});
  };

  BatchWindows w = BatchWindows::of(n);
  for (size_t k = 0; k < w.count; ++k) {
    size_t start = k * kHopSamples;
    TranslationText decoded = recognizer.decode(samples.window(start, kWindowSamples));
    if (!decoded.ok()) return Out::failure(*decoded.error);
    add(decoded, start, start + kWindowSamples);
    emit_progress(app, session_id, start, n, k + 1, "chunkCount", segments.size());
  }
  if (w.decode_tail) {
    TranslationText decoded = recognizer.decode(samples.window(w.tail_start, n - w.tail_start));
    if (!decoded.ok()) return Out::failure(*decoded.error);
    add(decoded, w.tail_start, n);
  }
  TLOG_INFO(kBatchTarget, "[BatchTranscribe] translate done: {} windows, {} chunks", w.count, segments.size());
  return segments;
}

}  // namespace tessaran::stt
