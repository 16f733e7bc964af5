// The microphone half of a recording: device buffers to 16 kHz mono chunks, the
// microphone and mixed WAV files, level meters, cloud frames and recognition input.
#pragma once

#include "audio/cloud_seam.h"
#include "audio/resampler.h"
#include "audio/wav.h"
#include "state.h"
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaran::audio {

inline constexpr const char* kCaptureTarget = "tessaran_desktop_lib::audio::capture";
inline constexpr size_t kLevelWindow = 1600;
inline constexpr size_t kAsrReserve = 160000;

struct RecordingFiles {
  std::filesystem::path mic_path, system_path, mix_path;
  std::unique_ptr<WavWriter> mic_writer, system_writer, mix_writer;
};

using SharedFiles = std::shared_ptr<Locked<RecordingFiles>>;
using SampleBuffer = std::shared_ptr<Locked<std::vector<float>>>;
using SharedFlag = std::shared_ptr<Locked<bool>>;
using SharedCloud = std::shared_ptr<Locked<CloudStreamControl>>;
using SharedResampler = std::shared_ptr<Locked<std::unique_ptr<AudioResampler>>>;

SampleBuffer make_sample_buffer(size_t reserve = 0);

struct MicPipeline {
  std::shared_ptr<AppHandle> app;
  SharedFiles files;
  SampleBuffer system_buffer;
  std::shared_ptr<std::atomic<uint64_t>> chunk_counter;
  SampleBuffer level_buffer;
  SampleBuffer asr_buffer;
  SharedCloud cloud;  // null unless the cloud stream opened
  bool capture_system = false;
  bool cloud_active = false;
  bool interview_mode = false;
  SharedFlag paused;
  SharedResampler resampler;  // holds null at 16 kHz
  uint16_t channels = 1;
  // Steady-clock time (ns) of the latest buffer, paused or not: the stall watch's.
  std::shared_ptr<std::atomic<int64_t>> heard_at;
};

// Now on the steady clock, as heard_at keeps it.
int64_t steady_now_ns();

struct AudioLevel {
  float rms = 0, peak = 0, db = -60;
};
nlohmann::ordered_json to_json(const AudioLevel& level);

// x × 32767, clamped to [-32768, 32767], truncated toward zero.
int16_t to_i16(float x);
void write_wav_f32_as_i16(WavWriter* writer, const std::vector<float>& samples);
// Frames of `channels` values become their mean; a short last frame is still
// divided by the full channel count.
std::vector<float> downmix_to_mono(const float* samples, size_t n, uint16_t channels);
inline std::vector<float> mic_downmix_to_mono(const float* samples, size_t n, uint16_t channels) {
  return downmix_to_mono(samples, n, channels);
}
AudioLevel compute_audio_level(const std::vector<float>& samples);
void emit_audio_level(AppHandle& app, std::string_view event, const AudioLevel& level);
// Sequence number big-endian, then the samples as 16-bit little-endian.
AudioFrame cloud_frame(uint32_t seq, const std::vector<float>& chunk);
// Sum clamped to [-1, 1] over the longer chunk, missing values as 0.
std::vector<float> mix_chunks(const std::vector<float>& mic, const std::vector<float>& sys);

void on_mic_data_f32(MicPipeline& p, const float* samples, size_t n);
void on_mic_data_i16(MicPipeline& p, const int16_t* samples, size_t n);
void on_stream_error(const std::string& description);
void process_mic_chunk(MicPipeline& p, const std::vector<float>& mic);

}  // namespace tessaran::audio
