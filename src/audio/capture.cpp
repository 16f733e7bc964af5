/*
 * Takes microphone data from the capture callback through downmixing, resampling and mixing with
 * system audio to its consumers: WAV files, level events, cloud frames and the recognition buffer.
 * Both sample formats meet in convert_and_process, which hands mono chunks to process_mic_chunk.
 * The buffers shared with other threads sit behind their own locks, each held for one step.
 */
#include "audio/capture.h"

#include "audio/trace.h"
#include "support/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <string>

namespace tessaran::audio {

SampleBuffer make_sample_buffer(size_t reserve) {
  auto b = std::make_shared<Locked<std::vector<float>>>();
  b->lock()->reserve(reserve);
  return b;
}

namespace {
// A float as its shortest decimal form, so 0.3f reads 0.3 rather than 0.30000001192.
// to_chars and from_chars ignore the locale (GTK's start-up applies the user's).
nlohmann::ordered_json float_json(float v) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(v)) return nullptr;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, v);
  double d = v;
  std::from_chars(text, written.ptr, d);
  return d;
}

float rms_of(const std::vector<float>& s) {
  if (s.empty()) return 0;
  // Summed in double, so that small squares are not lost in a long chunk.
  double sum = 0;
  for (float x : s) sum += double(x) * x;
  return float(std::sqrt(sum / double(s.size())));
}
}  // namespace

nlohmann::ordered_json to_json(const AudioLevel& level) {
  nlohmann::ordered_json j;
  j["rms"] = float_json(level.rms);
  j["peak"] = float_json(level.peak);
  j["db"] = float_json(level.db);
  return j;
}

int16_t to_i16(float x) {
  float v = x * 32767.0f;
  // The negated comparison also catches NaN, which becomes 0; converting an out-of-range or NaN
  // float to an integer would be undefined. 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives
  // 16383.
  if (!(v >= -32768.0f)) v = std::isnan(v) ? 0.0f : -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  return int16_t(v);  // truncation toward zero
}

void write_wav_f32_as_i16(WavWriter* writer, const std::vector<float>& samples) {
  if (!writer) return;
  for (float x : samples) writer->write_sample(to_i16(x));
}

std::vector<float> downmix_to_mono(const float* samples, size_t n, uint16_t channels) {
  if (channels <= 1) return std::vector<float>(samples, samples + n);
  // Rounds up, so a partial last frame is kept: 5 stereo samples give 3 values, the last being one
  // sample divided by 2.
  std::vector<float> out((n + channels - 1) / channels);
  for (size_t f = 0; f < out.size(); ++f) {
    float sum = 0;
    size_t end = std::min(n, (f + 1) * channels);
    for (size_t i = f * channels; i < end; ++i) sum += samples[i];
    out[f] = sum / float(channels);
  }
  return out;
}

AudioLevel compute_audio_level(const std::vector<float>& samples) {
  AudioLevel l;
  if (samples.empty()) return l;
  float sum = 0, peak = 0;
  for (float x : samples) {
    sum += x * x;
    float a = std::fabs(x);
    if (a > peak) peak = a;  // NaN never wins the comparison
  }
  float ms = sum / float(samples.size());
  l.rms = std::sqrt(ms);
  l.peak = peak;
  // Silence takes the floor directly, as log10(0) is minus infinity. An rms of 0.1 gives -20 dB;
  // anything under 0.001 is held at -60.
  l.db = ms > 0 ? std::max(20.0f * std::log10(l.rms), -60.0f) : -60.0f;
  return l;
}

void emit_audio_level(AppHandle& app, std::string_view event, const AudioLevel& level) {
  app.emit_json(event, to_json(level).dump());
}

AudioFrame cloud_frame(uint32_t seq, const std::vector<float>& chunk) {
  // Four bytes of sequence number, high byte first, then two bytes per sample, low byte first.
  // Number 258 starts the frame with 00 00 01 02.
  AudioFrame f(4 + 2 * chunk.size());
  f[0] = uint8_t(seq >> 24);
  f[1] = uint8_t(seq >> 16);
  f[2] = uint8_t(seq >> 8);
  f[3] = uint8_t(seq);
  for (size_t i = 0; i < chunk.size(); ++i) {
    uint16_t v = uint16_t(to_i16(chunk[i]));
    f[4 + 2 * i] = uint8_t(v & 0xff);
    f[5 + 2 * i] = uint8_t(v >> 8);
  }
  return f;
}

std::vector<float> mix_chunks(const std::vector<float>& mic, const std::vector<float>& sys) {
  std::vector<float> out(std::max(mic.size(), sys.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    float a = i < mic.size() ? mic[i] : 0.0f;
    float b = i < sys.size() ? sys[i] : 0.0f;
    // The sum is clamped, not scaled: 0.7 + 0.6 becomes 1.0, while a lone source keeps its level.
    out[i] = std::min(1.0f, std::max(-1.0f, a + b));
  }
  return out;
}

namespace {
// Despite its name, mono_in holds interleaved samples of p.channels channels, and n counts
// samples, not frames.
void convert_and_process(MicPipeline& p, const float* mono_in, size_t n) {
  auto mono = downmix_to_mono(mono_in, n, p.channels);
  std::vector<float> chunk;
  {
    auto lock = p.resampler->lock();
    if (*lock)
      chunk = (*lock)->process(mono);
    else
      chunk = std::move(mono);
  }
  // The resampler may have nothing to give yet; its lock is released before the chunk goes on.
  if (!chunk.empty()) process_mic_chunk(p, chunk);
}

bool is_paused(MicPipeline& p) {
  auto lock = p.paused->lock();
  return *lock;
}
}  // namespace

int64_t steady_now_ns() {
  // The steady clock does not jump when the system time is set, so differences between two
  // readings stay meaningful.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {
void heard(MicPipeline& p) {
  if (p.heard_at) p.heard_at->store(steady_now_ns(), std::memory_order_relaxed);
}
}  // namespace

void on_mic_data_f32(MicPipeline& p, const float* samples, size_t n) {
  // Noted before the pause check, so a paused stream that still delivers data counts as heard.
  heard(p);
  if (is_paused(p)) return;
  convert_and_process(p, samples, n);
}

void on_mic_data_i16(MicPipeline& p, const int16_t* samples, size_t n) {
  heard(p);
  if (is_paused(p)) return;
  std::vector<float> f(n);
  // Dividing by 32768 maps the full range into -1.0 up to just under 1.0.
  for (size_t i = 0; i < n; ++i) f[i] = float(samples[i]) * (1.0f / 32768.0f);
  convert_and_process(p, f.data(), n);
}

void on_stream_error(const std::string& description) {
  TLOG_ERROR(kCaptureTarget, "Audio stream error: {}", description);
}

void process_mic_chunk(MicPipeline& p, const std::vector<float>& mic) {
  const size_t n = mic.size();
  std::vector<float> mixed;
  if (!p.capture_system) {
    auto lock = p.files->lock();
    write_wav_f32_as_i16(lock->mic_writer.get(), mic);
    mixed = mic;
  } else {
    auto lock = p.files->lock();
    write_wav_f32_as_i16(lock->mic_writer.get(), mic);
    std::vector<float> sys;
    {
      auto sys_lock = p.system_buffer->lock();
      auto& buf = *sys_lock;
      // Takes at most as much system audio as there is microphone audio; the rest waits for the
      // next chunk. With n = 1600 and 1000 buffered, all 1000 are taken and 600 zeros are added
      // below.
      size_t take = std::min(n, buf.size());
      sys.assign(buf.begin(), buf.begin() + take);
      buf.erase(buf.begin(), buf.begin() + take);
    }
    // Kept before the padding, so the trace shows how much system audio was really there.
    const size_t sys_taken = sys.size();
    sys.resize(n, 0.0f);
    uint64_t k = p.chunk_counter->fetch_add(1);
    if (k % 20 == 0)
      append_trace("tessaran-audio.log",
                   fmt::format("n={} mic_rms={:.6} sys_rms={:.6} sys_buf={}\n", k, rms_of(mic), rms_of(sys), sys_taken));
    mixed = mix_chunks(mic, sys);
    write_wav_f32_as_i16(lock->mix_writer.get(), mixed);
  }

  {
    auto lock = p.level_buffer->lock();
    auto& lb = *lock;
    lb.insert(lb.end(), mixed.begin(), mixed.end());
    // The level covers everything gathered since the last event, which can exceed the window by
    // part of a chunk.
    if (lb.size() >= kLevelWindow) {
      emit_audio_level(*p.app, "audio-level-mic", compute_audio_level(lb));
      lb.clear();
    }
  }

  if (p.cloud_active && p.cloud) {
    auto lock = p.cloud->lock();
    auto& c = *lock;
    if (c.audio_tx) {
      // The number is taken under the same lock as the send, so frames are handed over in the
      // order of their numbers.
      uint32_t seq = c.seq->fetch_add(1);
      c.audio_tx->try_send(cloud_frame(seq, mixed));
    }
  }

  // In interview mode nothing is put into the recognition buffer here.
  if (!p.interview_mode) {
    auto lock = p.asr_buffer->lock();
    lock->insert(lock->end(), mixed.begin(), mixed.end());
  }
}

}  // namespace tessaran::audio
