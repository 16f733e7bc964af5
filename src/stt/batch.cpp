/*
 * Decodes WAV audio on demand into mono 16 kHz floats and runs a speech recogniser over it window
 * by window. Source feeds libsndfile from memory or a file descriptor; WavSamples16k checks the
 * format, then decodes, mixes down and resamples as far as the requested window reaches. Samples
 * before the latest window's start are dropped, so starts must not go backwards. A short read
 * yields silence and a stored failure, which callers must check after taking a window. Both batch
 * commands follow the same plan of full windows and an optional tail, and the first error ends the
 * command without a partial result.
 */
#include "stt/batch.h"

#include "audio/cache.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"
#include "support/log.h"
#include "support/utf8.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tessaran::stt {

namespace {

constexpr const char* kWavPrefix = "WAVファイルの読み込みに失敗: ";
// Guard against a rate so low that the resampled audio could not be held.
constexpr double kMaxResampledSamples = 16'000.0 * 60 * 60 * 48;

// Compares the container bits alone, since format also carries the sample encoding. RF64 is the
// WAV variant with 64-bit sizes.
bool wav_container(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

// Accepts uncompressed integer and float samples; compressed encodings that a WAV can also carry,
// such as ADPCM, fall to the default and are refused by opened.
bool plain_samples(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE:
      return true;
    default:
      return false;
  }
}

// Widens each byte before shifting, so the top byte cannot overflow a signed int and the host's
// byte order does not matter. Bytes 00 7D 00 00 give 0x7D << 8 = 32000.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// What libsndfile reads: bytes in memory or a file (read as it is now, so a file
// that became shorter reads short), through its virtual file.
struct WavSamples16k::Source {
  // Borrowed, not copied: the bytes must outlive this Source. They are used while fd is negative.
  std::span<const uint8_t> memory;
  int fd = -1;
  // The position libsndfile sees, moved by seek and read; read_at leaves it alone, so the header
  // can be inspected without disturbing it.
  sf_count_t pos = 0;
  // Where a RIFF data chunk's length of 0 lies, with samples after it: a streaming
  // writer's header, read as "up to the end of the file".
  std::optional<sf_count_t> open_ended_data;
  // The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
  SF_VIRTUAL_IO io{&length, &seek, &read, &write, &tell};
  // Zeroed because libsndfile expects format to be 0 when opening for reading.
  SF_INFO info{};
  SNDFILE* file = nullptr;

  ~Source() {
    // Closed before the descriptor, because libsndfile works through the callbacks that use it.
    if (file) sf_close(file);
    if (fd >= 0) ::close(fd);
  }

  static Source& of(void* self) { return *static_cast<Source*>(self); }
  static sf_count_t length(void* self) {
    auto& s = of(self);
    if (s.fd < 0) return sf_count_t(s.memory.size());
    struct stat st {};
    // Asked afresh on each call, so a changed file size is seen; a failed fstat counts as an empty
    // file.
    return ::fstat(s.fd, &st) == 0 ? sf_count_t(st.st_size) : 0;
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    auto& s = of(self);
    const sf_count_t base = whence == SEEK_CUR ? s.pos : whence == SEEK_END ? length(self) : 0;
    // A target before the start is refused and pos stays as it was. One past the end is accepted,
    // and reads there return 0 bytes.
    if (base + offset < 0) return -1;
    return s.pos = base + offset;
  }
  sf_count_t read_at(void* to, sf_count_t at, sf_count_t count) const {
    if (fd < 0) {
      // With 100 bytes in memory, 20 asked for at 90 gives 10, and at 120 the difference of -20 is
      // clamped to 0.
      const sf_count_t n = std::clamp<sf_count_t>(sf_count_t(memory.size()) - at, 0, count);
      if (n > 0) std::memcpy(to, memory.data() + at, size_t(n));
      return n;
    }
    sf_count_t done = 0;
    while (done < count) {
      // pread may deliver less than asked, so the loop goes on until count is reached. An
      // interrupted call is repeated; end of file or another error ends the loop with what was
      // read so far.
      const ssize_t n = ::pread(fd, static_cast<char*>(to) + done, size_t(count - done), off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  static sf_count_t read(void* to, sf_count_t count, void* self) {
    auto& s = of(self);
    const sf_count_t n = s.read_at(to, s.pos, count);
    // Overwrites the zero length with FF bytes in the caller's buffer, leaving the file itself
    // unchanged. The loop covers the overlap of the 4 length bytes with this read: for a length at
    // 40 and 8 bytes read from 36, k runs from 40 to 43 and changes buffer bytes 4 to 7.
    if (s.open_ended_data)
      for (sf_count_t k = std::max(*s.open_ended_data, s.pos); k < std::min(*s.open_ended_data + 4, s.pos + n); ++k)
        static_cast<uint8_t*>(to)[k - s.pos] = 0xFF;
    s.pos += n;
    return n;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* self) { return of(self).pos; }

  // Whether the 8 bytes at `at` begin a chunk that ends within the file: an id of
  // printable ASCII and a length that fits. Samples hardly ever look like that.
  bool chunk_header_at(sf_count_t at, sf_count_t total) const {
    uint8_t chunk[8];
    if (read_at(chunk, at, 8) != 8) return false;
    // Ids may be padded with spaces at the end, as "fmt " is, but not at the front.
    if (chunk[0] == ' ') return false;
    for (int k = 0; k < 4; ++k)
      if (chunk[k] < 0x20 || chunk[k] > 0x7E) return false;
    // The length is widened before the sum, so a large value cannot wrap around.
    return at + 8 + sf_count_t(le32(chunk + 4)) <= total;
  }

  // Finds a data chunk of length 0 followed by samples (not by another chunk: that
  // data chunk is really empty) among the chunks of a RIFF header.
  void find_open_ended_data() {
    uint8_t head[12];
    // Bytes 4 to 7, the RIFF size, are not looked at. An RF64 file does not match and is left as
    // it is.
    if (read_at(head, 0, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return;
    const sf_count_t total = length(this);
    // Chunks start after the 12-byte header, and the search stops within the first 1 MiB.
    for (sf_count_t at = 12; at + 8 <= std::min<sf_count_t>(total, 1 << 20);) {
      uint8_t chunk[8];
      if (read_at(chunk, at, 8) != 8) return;
      const uint32_t len = le32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        // With a 16-byte "fmt " chunk at 12, "data" is at 12 + 8 + 16 = 36, its length at 40 and
        // the samples from 44; the stored offset is then 40. A file that ends at 44 has no samples
        // and is left alone.
        if (len == 0 && total > at + 8 && !chunk_header_at(at + 8, total)) open_ended_data = at + 4;
        return;
      }
      // Chunks are padded to an even size: a length of 5 advances by 8 + 5 + 1 = 14. The step is
      // at least 8, so the loop ends.
      at += 8 + sf_count_t(len) + (len & 1);
    }
  }
};

// Takes no copy, so the caller must keep the bytes alive as long as the returned object is read.
Outcome<WavSamples16k> WavSamples16k::from(std::span<const uint8_t> bytes) {
  auto source = std::make_shared<Source>();
  source->memory = bytes;
  return opened(std::move(source));
}

Outcome<WavSamples16k> WavSamples16k::open(const std::filesystem::path& file) {
  auto source = std::make_shared<Source>();
  source->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Returning here or from a later refusal releases the Source, whose destructor closes whatever
  // was opened.
  if (source->fd < 0) return Outcome<WavSamples16k>::failure("Failed to read cached audio: " + std::string(std::strerror(errno)));
  return opened(std::move(source));
}

Outcome<WavSamples16k> WavSamples16k::opened(std::shared_ptr<Source> source) {
  using Out = Outcome<WavSamples16k>;
  const auto refused = [](std::string_view why) { return Out::failure(kWavPrefix + std::string(why)); };
  // Must come before sf_open_virtual, which parses the header through read and so has to meet the
  // replaced length already.
  source->find_open_ended_data();
  // libsndfile keeps this raw pointer for its callbacks. Moving the shared_ptr later does not move
  // the Source, so the pointer stays valid.
  source->file = sf_open_virtual(&source->io, SFM_READ, &source->info, source.get());
  // With no handle to ask, sf_strerror(nullptr) gives the reason the open failed.
  if (!source->file) return refused(sf_strerror(nullptr));
  const SF_INFO& info = source->info;
  if (!wav_container(info.format)) return refused("not a WAV file");
  if (!plain_samples(info.format)) {
    SF_FORMAT_INFO subtype{};
    subtype.format = info.format & SF_FORMAT_SUBMASK;
    sf_command(source->file, SFC_GET_FORMAT_INFO, &subtype, sizeof(subtype));
    return refused(fmt::format("The wave format of the file is not supported: {} (only PCM and float samples)",
                               subtype.name ? subtype.name : "unknown"));
  }
  if (info.channels <= 0) return refused("file contains zero channels");
  if (info.samplerate <= 0) return refused("sample rate is 0");
  WavSamples16k w;
  w.source_ = std::move(source);
  w.channels_ = size_t(info.channels);
  w.in_ = size_t(std::max<sf_count_t>(info.frames, 0));
  if (info.samplerate == 16000) {
    // ratio_ is not set on this path; produce takes a ratio of 0 to mean that no resampling is
    // needed.
    w.size_ = w.in_;
    return w;
  }
  w.ratio_ = 16000.0 / double(info.samplerate);
  // Rounded down: 5 frames at 32 kHz have a ratio of 0.5 and give floor(2.5) = 2 samples.
  const double out_len = std::floor(double(w.in_) * w.ratio_);
  // Checked while still a double, before the conversion to size_t. The limit is 48 hours at 16
  // kHz, 2,764,800,000 samples.
  if (out_len > kMaxResampledSamples) return refused("sample rate too low to resample");
  w.size_ = size_t(out_len);
  return w;
}

void WavSamples16k::decode_mono(size_t from, size_t count, float* out) {
  const size_t ch = channels_;
  frames_.resize(count * ch);
  sf_count_t got = 0;
  // Seeks just when the wanted frame is not the one libsndfile would deliver next. A failed seek
  // leaves got at 0 and is handled as a short read.
  if (from == next_frame_ || sf_seek(source_->file, sf_count_t(from), SEEK_SET) == sf_count_t(from))
    got = std::max<sf_count_t>(sf_readf_float(source_->file, frames_.data(), sf_count_t(count)), 0);
  next_frame_ = from + size_t(got);
  // Missing frames become silence so that the window keeps its length, and the first failure is
  // kept for the caller to check. No real frame equals SIZE_MAX, so the next call has to seek.
  if (size_t(got) < count) {
    std::fill(frames_.begin() + std::ptrdiff_t(size_t(got) * ch), frames_.end(), 0.0f);
    next_frame_ = SIZE_MAX;  // seek again
    if (!failure_) failure_ = std::string(kWavPrefix) + "the file became shorter while it was read";
  }
  if (ch == 1) {
    std::copy(frames_.begin(), frames_.end(), out);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    float sum = 0;
    for (size_t k = i * ch; k < (i + 1) * ch; ++k) sum += frames_[k];
    // Channels are averaged rather than summed, which keeps the level in range: 0.5 and 0.25 give
    // 0.375.
    out[i] = sum / float(ch);
  }
}
// Output [produced_, until) appended to out_, a block at a time: the input a block
// needs is decoded once, then interpolated (the same arithmetic as one whole pass).
void WavSamples16k::produce(size_t until) {
  // Bounds the scratch buffers: however long the requested window is, input is decoded for at most
  // this many output samples at a time.
  constexpr size_t kBlock = 16384;
  while (produced_ < until) {
    const size_t i0 = produced_, i1 = std::min(until, produced_ + kBlock);
    const size_t at = out_.size();
    out_.resize(at + (i1 - i0));
    float* out = out_.data() + at;
    if (ratio_ == 0) {
      decode_mono(i0, i1 - i0, out);
    } else {
      // The input range runs from the frame under the first output to the right neighbour of the
      // last. At ratio 0.5, outputs 0 to 3 reach position 6, so j0 = 0 and j1 = 6 + 2 = 8, and
      // frames 0 to 7 are decoded. When upsampling, the next block can begin on a frame already
      // read, and decode_mono then seeks back.
      const size_t j0 = std::min(in_, size_t(double(i0) / ratio_));
      const size_t j1 = std::min(in_, size_t(double(i1 - 1) / ratio_) + 2);
      input_.resize(j1 - j0);
      decode_mono(j0, j1 - j0, input_.data());
      const float* in = input_.data() - j0;  // indexed by input position
      for (size_t i = i0; i < i1; ++i) {
        double pos = double(i) / ratio_;
        size_t j = size_t(pos);
        float s0 = j < in_ ? in[j] : 0.0f;
        // The last input frame has no right neighbour, so its value is held.
        float s1 = j + 1 < in_ ? in[j + 1] : s0;
        // Linear interpolation: at ratio 2, output 3 lies at position 1.5, halfway between frames
        // 1 and 2.
        out[i - i0] = float(s0 + (s1 - s0) * (pos - double(j)));
      }
    }
    produced_ = i1;
  }
}

std::span<const float> WavSamples16k::window(size_t start, size_t count) {
  // Clamped to the audio, so a window past the end comes back short or empty. A start below that
  // of an earlier window is not allowed, as those samples are gone. The returned span points into
  // out_ and is good until the next call.
  start = std::min(start, size_);
  count = std::min(count, size_ - start);
  // What lies before `start` is not asked for again.
  if (start > out_start_) {
    // out_ holds the samples from out_start_ up to produced_. With 0 to 100 held, a start of 60
    // drops 60 and keeps 40; a start of 150 drops all 100, and both marks then jump to 150 without
    // producing the gap.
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

Outcome<std::vector<float>> read_cached_wav(std::span<const uint8_t> bytes) {
  auto opened = WavSamples16k::from(bytes);
  if (!opened) return Outcome<std::vector<float>>::failure(opened.error());
  auto& w = opened.value();
  auto all = w.window(0, w.size());
  // Looked at after window, since the failure arises while decoding.
  if (w.failure()) return Outcome<std::vector<float>>::failure(*w.failure());
  // Copied because the span points into w, which ends here.
  return std::vector<float>(all.begin(), all.end());
}

std::optional<std::string> CachedRecording::open(const AudioCache& cache, const std::string& session_id) {
  auto path = cache_file_path(cache, session_id);
  if (!path) return std::string("この録音の音声キャッシュが見つかりません");
  auto samples = WavSamples16k::open(*path);
  if (!samples) return samples.error();
  samples_.emplace(samples.take());
  // A valid file without samples is an error too, so the batch commands go on with at least one
  // sample.
  if (samples_->size() == 0) return std::string("音声データが空です");
  return std::nullopt;
}

// Requires an earlier open that returned nullopt; before that samples_ may be empty.
std::span<const float> CachedRecording::window(size_t start, size_t count) { return samples_->window(start, count); }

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
  // Text below the minimum is dropped without an error, while a recogniser error is passed up and
  // ends the command. The trimmed view points into r, so it has to be merged before the lambda
  // returns.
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
    // A short read still produces a full window padded with silence, which the recogniser accepts,
    // so the failure is checked before progress is reported.
    if (auto e = samples.failure()) return Out::failure(*e);
    emit_progress(app, session_id, start, n, k + 1, "textLength", merged.size());
  }
  // Audio the full windows leave over, passed at its real length. It sends no progress event.
  if (w.decode_tail) {
    if (auto e = add(samples.window(w.tail_start, n - w.tail_start))) return Out::failure(*e);
    if (auto e = samples.failure()) return Out::failure(*e);
  }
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
  // Checked after the recording is opened, so a missing recording is reported ahead of a missing
  // model.
  if (!recognizer.status().loaded)
    return Out::failure("翻訳モデルが読み込まれていません。設定画面でモデルをダウンロードしてください。");
  TLOG_INFO(kBatchTarget, "[BatchTranscribe] translate session={}, {:.1f}s of audio", session_id, double(n) / 16000.0);

  // Characters, not bytes: a single Japanese character is dropped here.
  std::vector<TranscriptSegment> segments;
  // Turns a window's sample range into a segment's times. Segments are kept one per window rather
  // than merged, and a window with too little text adds none, so chunkCount can lag behind
  // windowCount.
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
    if (auto e = samples.failure()) return Out::failure(*e);
    add(decoded, start, start + kWindowSamples);
    emit_progress(app, session_id, start, n, k + 1, "chunkCount", segments.size());
  }
  if (w.decode_tail) {
    TranslationText decoded = recognizer.decode(samples.window(w.tail_start, n - w.tail_start));
    if (!decoded.ok()) return Out::failure(*decoded.error);
    if (auto e = samples.failure()) return Out::failure(*e);
    // The tail ends at n, the real end of the audio, where the loop adds a whole window length.
    add(decoded, w.tail_start, n);
  }
  TLOG_INFO(kBatchTarget, "[BatchTranscribe] translate done: {} windows, {} chunks", w.count, segments.size());
  return segments;
}

}  // namespace tessaran::stt
