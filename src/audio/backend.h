// The audio device seam. The recording code (checks, texts, buffers) lives above
// it; a backend only talks to the platform. Linux: PulseAudio (linux/pulse_backend.cpp);
// tests hand the recording a scripted backend.
#pragma once

#include "audio/outcome.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaran::audio {

// Period the record streams ask the sound server for, in microseconds. Levels and
// the resampler work in 100 ms steps, so 50 ms keeps them steady at a fifth of the
// wake-ups that 10 ms would cost.
inline constexpr uint32_t kRecordFragmentUs = 50000;

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };
// "I16", "F32", ...
std::string_view format_name(SampleFormat f);
size_t bytes_per_sample(SampleFormat f);

struct StreamConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

struct InputDevice {
  std::string id;                   // backend's own key (PulseAudio source name)
  std::optional<std::string> name;  // absent when it cannot be read
};

// Interleaved samples of the stream's format, `bytes` long.
using DataCallback = std::function<void(const void* data, size_t bytes)>;
using ErrorCallback = std::function<void(const std::string& description)>;

// An input stream. Its callbacks run on the backend's capture thread from play()
// on; destroying the stream stops that thread and waits for it, so no callback
// runs after the destructor returns.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::optional<std::string> play() = 0;  // error description
};

struct LoopbackFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits_per_sample = 0;
  uint16_t block_align = 0;
  SampleFormat format = SampleFormat::F32;  // the samples' real encoding
};

struct LoopbackPacket {
  std::vector<uint8_t> bytes;
  size_t frames = 0;
  bool silent = false;
};

// The system mix (default sink's monitor).
class LoopbackSource {
 public:
  virtual ~LoopbackSource() = default;
  virtual Outcome<LoopbackFormat> mix_format() = 0;
  virtual std::optional<std::string> initialize(const LoopbackFormat& format) = 0;
  virtual std::optional<std::string> start() = 0;
  // Frames of the next packet (0: none yet), or nothing on failure.
  virtual std::optional<size_t> next_packet_frames() = 0;
  // Takes the next packet; false when it cannot be read.
  virtual bool get_buffer(LoopbackPacket& out) = 0;
  virtual void release_buffer() {}
  virtual void stop() = 0;
  // A source that can tell its reader when data is there calls `ready`, from any
  // thread and possibly at once, whenever `frames` frames or more are pending or the
  // stream has failed, until the next call; the reader then sleeps instead of
  // polling. False: the source must be polled.
  virtual bool notify_when_pending(size_t /*frames*/, std::function<void()> /*ready*/) { return false; }
};

// Where opening the loopback failed.
enum class LoopbackStage { Connect, Enumerate, DefaultDevice, Activate };
struct LoopbackError {
  LoopbackStage stage;
  std::string detail;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Input devices (no monitor sources) in the backend's order.
  virtual Outcome<std::vector<InputDevice>> input_devices() = 0;
  // Nothing without a default device; the failure when the server cannot be asked.
  virtual Outcome<std::optional<InputDevice>> default_input_device() = 0;
  virtual Outcome<StreamConfig> default_input_config(const InputDevice& device) = 0;
  // Built paused; play() starts the callbacks.
  virtual Outcome<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                                   const StreamConfig& config, DataCallback data,
                                                                   ErrorCallback error) = 0;
  virtual std::unique_ptr<LoopbackSource> open_loopback(LoopbackError& error) = 0;
};

std::shared_ptr<AudioBackend> make_pulse_backend();

}  // namespace tessaran::audio
