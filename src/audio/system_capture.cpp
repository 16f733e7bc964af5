/*
 * Records what the machine plays: capture opens the loopback source, then drains its packets until
 * it is told to stop or reads keep failing. Each packet becomes float samples, then mono, then 16
 * kHz, and on_system_chunk passes the result to the WAV file, the level meter and the buffers.
 * CaptureWakeup lets the source wake the loop when enough audio waits; without it the loop polls.
 * SystemCaptureHandle ends its thread by raising the stop flag, waking it and joining.
 */
#include "audio/system_capture.h"

#include "support/log.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

namespace tessaran::audio {

SystemCaptureHandle::~SystemCaptureHandle() {
  // The flag goes up before the wake-up, since a thread woken first could find no stop and go back
  // to waiting.
  stop_->store(true, std::memory_order_seq_cst);
  if (wakeup_) wakeup_->notify();
  if (thread_.joinable()) thread_.join();
}

// The flag remembers a notification that comes before the wait, and several of them count as one.
void CaptureWakeup::notify() {
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  cv_.notify_one();
}

// Returns on a notification or at the limit without saying which, so the caller has to look for
// work itself. Either way the flag is used up.
void CaptureWakeup::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return notified_; });
  notified_ = false;
}

void CaptureWakeup::clear() {
  std::lock_guard lock(mutex_);
  notified_ = false;
}

// Bytes are joined as little-endian and copied as a bit pattern, so values outside -1 to 1 pass
// unchanged. Trailing bytes short of a sample are dropped.
std::vector<float> samples_from_f32(const uint8_t* data, size_t bytes) {
  std::vector<float> out(bytes / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t u = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 | uint32_t(data[4 * i + 2]) << 16 |
                 uint32_t(data[4 * i + 3]) << 24;
    std::memcpy(&out[i], &u, 4);
  }
  return out;
}

// Full scale is 32768, so -32768 becomes -1.0 and 16384 becomes 0.5.
std::vector<float> samples_from_i16(const uint8_t* data, size_t bytes) {
  std::vector<float> out(bytes / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = float(int16_t(uint16_t(data[2 * i]) | uint16_t(data[2 * i + 1]) << 8)) * (1.0f / 32768.0f);
  return out;
}

std::vector<float> samples_from_i32(const uint8_t* data, size_t bytes) {
  std::vector<float> out(bytes / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t u = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 | uint32_t(data[4 * i + 2]) << 16 |
                 uint32_t(data[4 * i + 3]) << 24;
    out[i] = float(double(int32_t(u)) / 2147483648.0);
  }
  return out;
}

std::vector<float> samples_from_i24(const uint8_t* data, size_t bytes) {
  std::vector<float> out(bytes / 3);
  for (size_t i = 0; i < out.size(); ++i) {
    int32_t v = int32_t(uint32_t(data[3 * i]) | uint32_t(data[3 * i + 1]) << 8 | uint32_t(data[3 * i + 2]) << 16);
    // Extends the sign of the 24-bit value: FF FF FF reads as 16777215 and becomes -1.
    if (v & 0x800000) v -= 0x1000000;
    out[i] = float(v) * (1.0f / 8388608.0f);
  }
  return out;
}

// A silent packet gives zeros in any format, without its bytes being read. Otherwise the length is
// the smaller of what the packet holds and what its frame count calls for; a format with no
// converter here, such as F64, gives nullopt.
std::optional<std::vector<float>> convert_packet(const LoopbackFormat& format, const LoopbackPacket& packet) {
  const size_t samples = packet.frames * format.channels;
  if (packet.silent) return std::vector<float>(samples, 0.0f);
  const size_t bytes = std::min(packet.bytes.size(), packet.frames * bytes_per_sample(format.format) * format.channels);
  const uint8_t* d = packet.bytes.data();
  switch (format.format) {
    case SampleFormat::F32: return samples_from_f32(d, bytes);
    case SampleFormat::I16: return samples_from_i16(d, bytes);
    case SampleFormat::I32: return samples_from_i32(d, bytes);
    case SampleFormat::I24: return samples_from_i24(d, bytes);
    default: return std::nullopt;
  }
}

// Each lock is held for its own step only, so a slow file write does not block readers of the
// buffers.
void on_system_chunk(SystemCaptureContext& ctx, const std::vector<float>& chunk) {
  {
    auto lock = ctx.files->lock();
    write_wav_f32_as_i16(lock->system_writer.get(), chunk);
  }
  emit_audio_level(*ctx.app, "audio-level-system", compute_audio_level(chunk));
  if (ctx.asr_buffer) {
    auto lock = ctx.asr_buffer->lock();
    lock->insert(lock->end(), chunk.begin(), chunk.end());
  }
  auto lock = ctx.system_buffer->lock();
  auto& buf = *lock;
  buf.insert(buf.end(), chunk.begin(), chunk.end());
  // Keeps the newest kSystemBufferMax samples and drops the oldest. The recognizer's buffer above
  // has no such limit here.
  if (buf.size() > kSystemBufferMax) buf.erase(buf.begin(), buf.end() - kSystemBufferMax);
}

namespace {

std::string open_error_text(const LoopbackError& e) {
  switch (e.stage) {
    case LoopbackStage::Connect:
      return fmt::format("COM init failed: {}. Windows audio subsystem may be unavailable.", e.detail);
    case LoopbackStage::Enumerate: return fmt::format("Cannot create audio device enumerator: {}", e.detail);
    case LoopbackStage::DefaultDevice:
      return fmt::format(
          "デフォルトのオーディオ出力デバイスが見つかりません: {}. "
          "スピーカーまたはヘッドホンが接続されていることを確認してください。",
          e.detail);
    case LoopbackStage::Activate: return fmt::format("Cannot activate audio client: {}", e.detail);
  }
  return e.detail;
}

// Set-up and polling loop; an error text when the capture ends on a failure.
std::optional<std::string> capture(SystemCaptureContext& ctx) {
  LoopbackError open_error{LoopbackStage::Connect, {}};
  auto source = ctx.backend->open_loopback(open_error);
  if (!source) return open_error_text(open_error);

  auto mix = source->mix_format();
  if (!mix) return fmt::format("Cannot get audio mix format: {}", mix.error());
  const LoopbackFormat fmt_ = mix.value();
  const bool is_float = fmt_.format == SampleFormat::F32 || fmt_.format == SampleFormat::F64;
  TLOG_INFO(kSystemCaptureTarget, "WASAPI loopback: {}Hz, {}ch, {} bits, block_align={}, format_tag={}",
            fmt_.sample_rate, fmt_.channels, fmt_.bits_per_sample, fmt_.block_align, is_float ? 3 : 1);
  if (fmt_.channels == 0 || fmt_.bits_per_sample == 0)
    return fmt::format("Invalid audio format: {}ch, {} bits. Audio device may be misconfigured.", fmt_.channels,
                       fmt_.bits_per_sample);
  TLOG_INFO(kSystemCaptureTarget, "WASAPI format: {} (float={})", is_float ? "Float32" : "Integer", is_float);

  if (auto err = source->initialize(fmt_))
    return fmt::format(
        "システム音声キャプチャの初期化に失敗しました: {}. "
        "他のアプリがオーディオデバイスを占有している可能性があります。",
        *err);

  std::unique_ptr<AudioResampler> resampler;
  // Without a resampler, audio already at 16 kHz goes on packet by packet.
  if (fmt_.sample_rate != kTargetRate) {
    auto r = AudioResampler::create(fmt_.sample_rate);
    if (!r) return fmt::format("WASAPI resampler error: {}", r.error());
    resampler = r.take();
  }
  // A notifying source wakes the thread once the next resampler block (or, at
  // 16 kHz, the next packet) is there: the same chunks as polling, without the
  // wake-ups that find too little to convert.
  auto ready = [w = ctx.wakeup] { w->notify(); };
  auto arm = [&] {
    if (!ctx.wakeup) return false;
    ctx.wakeup->clear();
    // With 200 of 4800 frames pending at 48 kHz it asks for 4600 more. process leaves less than a
    // block pending, so the count is at least 1.
    return source->notify_when_pending(resampler ? resampler->chunk_size() - resampler->pending() : 1, ready);
  };
  // The resampler's tail, when the capture ends for whatever reason.
  auto flush = [&] {
    if (!resampler) return;
    auto tail = resampler->flush();
    if (!tail.empty()) on_system_chunk(ctx, tail);
  };
  // Armed before the source starts, so that the first audio can already notify. The result settles
  // for the whole run whether the loop waits or polls.
  const bool notified = arm();
  if (auto err = source->start()) return fmt::format("Cannot start audio capture: {}", *err);
  TLOG_INFO(kSystemCaptureTarget, "WASAPI loopback capture started successfully");

  unsigned failures = 0;
  LoopbackPacket packet;
  while (!ctx.stop->load()) {
    if (notified && failures == 0)
      ctx.wakeup->wait(kWakeupLimit);
    else
      std::this_thread::sleep_for(kPollInterval);  // failed reads are retried at the polling pace
    auto frames = source->next_packet_frames();
    while (frames && *frames > 0) {
      if (!source->get_buffer(packet)) {
        // Counts failed reads in a row, across rounds of the outer loop, and a good read resets
        // it. Below the limit the break leads to a pause and a new try.
        if (++failures > kMaxConsecutiveFailures) {
          TLOG_ERROR(kSystemCaptureTarget, "WASAPI: Too many consecutive GetBuffer errors, stopping capture");
          source->stop();
          flush();
          return std::string("システム音声キャプチャでエラーが多発しました。オーディオデバイスを確認してください。");
        }
        break;
      }
      failures = 0;
      if (packet.frames > 0) {
        auto interleaved = convert_packet(fmt_, packet);
        if (!interleaved) {
          TLOG_WARN(kSystemCaptureTarget, "WASAPI: Unsupported format {}bit (float={}), outputting silence",
                    fmt_.bits_per_sample, is_float);
          // Silence of the same length keeps the recording's timing.
          interleaved = std::vector<float>(packet.frames * fmt_.channels, 0.0f);
        }
        auto mono = fmt_.channels != 1 ? system_downmix_to_mono(*interleaved, fmt_.channels) : std::move(*interleaved);
        auto chunk = resampler ? resampler->process(mono) : std::move(mono);
        // Often empty, as the resampler returns only whole blocks: with packets of 480 frames at
        // 48 kHz, nine give nothing and the tenth gives 1600 samples.
        if (!chunk.empty()) on_system_chunk(ctx, chunk);
      }
      // Every successful get_buffer is matched by this release, after the packet has been
      // converted.
      source->release_buffer();
      // Tested between packets too, so that a long backlog cannot hold up a stop.
      if (ctx.stop->load()) break;
      frames = source->next_packet_frames();
    }
    // Clearing the wake-up here cannot lose a stop, because the loop tests the stop flag before it
    // waits again.
    if (notified) arm();
  }
  TLOG_INFO(kSystemCaptureTarget, "WASAPI loopback capture stopping...");
  source->stop();
  // Comes after the last packet, since the tail pads the stream with silence.
  flush();
  return std::nullopt;
}

}  // namespace

void run_system_capture(SystemCaptureContext ctx) {
  // A failure ends the capture and is only logged; the caller gets no result.
  if (auto err = capture(ctx)) TLOG_ERROR(kSystemCaptureTarget, "WASAPI loopback capture error: {}", *err);
}

}  // namespace tessaran::audio
