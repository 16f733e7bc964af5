// System-audio loopback capture: the default sink's monitor, converted to 16 kHz
// mono, written to the system WAV file, metered, kept for mixing and, in interview
// mode, fed to recognition. Runs on its own thread, which polls the source every
// 10 ms or, when the source notifies, sleeps until a resampler block is pending;
// failures end the thread with a log line and the recording goes on without it.
#pragma once

#include "audio/backend.h"
#include "audio/capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaran::audio {

inline constexpr const char* kSystemCaptureTarget = "tessaran_desktop_lib::audio::system_capture";
inline constexpr size_t kSystemBufferMax = 16000;
inline constexpr unsigned kMaxConsecutiveFailures = 100;
inline constexpr auto kPollInterval = std::chrono::milliseconds(10);
// Longest sleep of a notified reader before it looks for itself.
inline constexpr auto kWakeupLimit = std::chrono::milliseconds(500);

// Wakes the system-audio thread when its source has data or it is to stop.
class CaptureWakeup {
 public:
  void notify();
  // Until notified or `limit` has passed; takes the notification.
  void wait(std::chrono::milliseconds limit);
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
};

struct SystemCaptureContext {
  std::shared_ptr<AppHandle> app;
  SharedFiles files;
  SampleBuffer system_buffer;
  SampleBuffer asr_buffer;  // interview mode only
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<AudioBackend> backend;
  // With a source that notifies, the thread sleeps on this instead of polling.
  std::shared_ptr<CaptureWakeup> wakeup = nullptr;
};

// Dropping the handle sets the stop flag, wakes the thread and joins it.
class SystemCaptureHandle {
 public:
  SystemCaptureHandle(std::shared_ptr<std::atomic<bool>> stop, std::thread thread,
                      std::shared_ptr<CaptureWakeup> wakeup = nullptr)
      : stop_(std::move(stop)), wakeup_(std::move(wakeup)), thread_(std::move(thread)) {}
  ~SystemCaptureHandle();
  SystemCaptureHandle(const SystemCaptureHandle&) = delete;
  SystemCaptureHandle& operator=(const SystemCaptureHandle&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<CaptureWakeup> wakeup_;
  std::thread thread_;
};

std::vector<float> samples_from_f32(const uint8_t* data, size_t bytes);
std::vector<float> samples_from_i16(const uint8_t* data, size_t bytes);
std::vector<float> samples_from_i32(const uint8_t* data, size_t bytes);
std::vector<float> samples_from_i24(const uint8_t* data, size_t bytes);
inline std::vector<float> system_downmix_to_mono(const std::vector<float>& s, uint16_t channels) {
  return downmix_to_mono(s.data(), s.size(), channels);
}
// Interleaved float samples of one packet, by the stream's real encoding; nothing
// for an encoding without a converter.
std::optional<std::vector<float>> convert_packet(const LoopbackFormat& format, const LoopbackPacket& packet);

void on_system_chunk(SystemCaptureContext& ctx, const std::vector<float>& chunk);
void run_system_capture(SystemCaptureContext ctx);

}  // namespace tessaran::audio
