// Conversion of one mono stream from a device rate to 16 kHz.
#pragma once

#include "audio/outcome.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaran::audio {

inline constexpr const char* kResamplerTarget = "tessaran_desktop_lib::audio::resampler";
inline constexpr uint32_t kTargetRate = 16000;

// FFT overlap-save converter for fixed input blocks. Input hop = block / sub_chunks
// (rounded to the rates' common grid), windowed-sinc low-pass (Kaiser) at the lower
// Nyquist frequency; output length per block depends only on the rates and on the
// frames carried between blocks.
class FftFixedIn {
 public:
  static Outcome<std::unique_ptr<FftFixedIn>> create(uint32_t rate_in, uint32_t rate_out, size_t chunk_in,
                                                     size_t sub_chunks);
  ~FftFixedIn();
  FftFixedIn(const FftFixedIn&) = delete;
  FftFixedIn& operator=(const FftFixedIn&) = delete;

  // Converts exactly chunk_in() frames; appends the output to `out`.
  void process(const float* in, size_t n, std::vector<float>& out);
  size_t chunk_in() const { return chunk_in_; }
  size_t hop_in() const { return hop_in_; }
  size_t hop_out() const { return hop_out_; }
  size_t filter_taps() const { return taps_; }
  uint32_t rate_in() const { return rate_in_; }
  uint32_t rate_out() const { return rate_out_; }

 private:
  FftFixedIn() = default;
  void run_window(std::vector<float>& out);

  uint32_t rate_in_ = 0, rate_out_ = 0;
  size_t chunk_in_ = 0, hop_in_ = 0, hop_out_ = 0, fft_in_ = 0, fft_out_ = 0, taps_ = 0, bins_ = 0;
  size_t fill_ = 0;  // samples in window_ (history included)
  float* window_ = nullptr;
  float* time_out_ = nullptr;
  void* spec_in_ = nullptr;   // fftwf_complex[fft_in/2+1]
  void* spec_out_ = nullptr;  // fftwf_complex[fft_out/2+1]
  std::vector<float> filter_re_, filter_im_;
  void* plan_fwd_ = nullptr;
  void* plan_inv_ = nullptr;
};

// Pending-input wrapper: feed any number of samples, take out what is ready.
class AudioResampler {
 public:
  // "Failed to create resampler ({}Hz → {}Hz): {}" on failure.
  static Outcome<std::unique_ptr<AudioResampler>> create(uint32_t input_rate);

  std::vector<float> process(const float* samples, size_t n);
  std::vector<float> process(const std::vector<float>& samples) { return process(samples.data(), samples.size()); }
  // The end of the stream: the pending input and the filter's delay, completed with
  // silence, so that the stream's whole output is output_length(frames fed).
  std::vector<float> flush();
  // Output of a flushed stream of `frames` input frames: every frame's 16 kHz
  // counterpart, the filter's delay included.
  size_t output_length(uint64_t frames) const;
  size_t chunk_size() const { return chunk_size_; }
  size_t pending() const { return input_buffer_.size(); }

 private:
  std::unique_ptr<FftFixedIn> converter_;
  std::vector<float> input_buffer_;
  size_t chunk_size_ = 0;
  uint64_t frames_in_ = 0, frames_out_ = 0;
};

}  // namespace tessaran::audio
