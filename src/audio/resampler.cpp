/*
 * Converts mono float audio to 16 kHz by overlap-save filtering in the frequency domain.
 * AudioResampler gathers input of any length into blocks of a tenth of a second and hands them to
 * FftFixedIn, which slides them through a window, multiplies the spectrum by a low-pass filter and
 * inverts it at the output's FFT size, so that filtering and rate change are one step. Both carry
 * samples from call to call, so an instance serves one stream, in order, and flush comes last.
 */
#include "audio/resampler.h"

#include "support/log.h"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

namespace tessaran::audio {

namespace {

// FFTW's planner is not thread-safe; plan creation and destruction go through here.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

constexpr double kAttenuationDb = 150.0;
// Transition band as a fraction of the lower Nyquist frequency.
constexpr double kTransitionFraction = 0.085;
constexpr uint32_t kMaxRate = 768000;

// True when n has no prime factor outside the list: 1080 divides down to 1, while the prime 1033
// stays. n must be at least 1, because 0 would never leave the inner loop.
bool smooth(size_t n, std::initializer_list<size_t> primes = {2, 3, 5, 7}) {
  for (size_t p : primes)
    while (n % p == 0) n /= p;
  return n == 1;
}

// Modified Bessel function by its power series, each term made from the one before. No term is
// negative, so the sum can stop once a term is too small to change it.
double bessel_i0(double x) {
  double sum = 1, term = 1, q = x * x / 4;
  for (int k = 1; k < 200; ++k) {
    term *= q / (double(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Taps a Kaiser-windowed sinc needs for the given transition (cycles per input sample).
size_t taps_for(double transition) {
  return size_t(std::ceil((kAttenuationDb - 7.95) / (2.285 * 2 * M_PI * transition))) + 1;
}

// The taps are symmetric about mid, so every frequency is delayed by the same (taps - 1) / 2 input
// frames, which output_length relies on. Dividing by the sum gives a gain of 1 at zero frequency.
std::vector<double> design_lowpass(size_t taps, double cutoff) {
  const double beta = 0.1102 * (kAttenuationDb - 8.7);
  const double mid = (double(taps) - 1) / 2;
  const double i0_beta = bessel_i0(beta);
  std::vector<double> h(taps);
  double sum = 0;
  for (size_t j = 0; j < taps; ++j) {
    double t = double(j) - mid;
    double x = 2 * cutoff * t;
    double sinc = t == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    double r = mid > 0 ? t / mid : 0;
    double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / i0_beta;
    h[j] = 2 * cutoff * sinc * w;
    sum += h[j];
  }
  for (auto& v : h) v /= sum;
  return h;
}

}  // namespace

Outcome<std::unique_ptr<FftFixedIn>> FftFixedIn::create(uint32_t rate_in, uint32_t rate_out, size_t chunk_in,
                                                        size_t sub_chunks) {
  using R = Outcome<std::unique_ptr<FftFixedIn>>;
  if (rate_in == 0 || rate_out == 0) return R::failure("sample rates must be positive");
  if (rate_in > kMaxRate || rate_out > kMaxRate) return R::failure(fmt::format("sample rate above {} Hz", kMaxRate));
  if (chunk_in == 0 || sub_chunks == 0) return R::failure("chunk size must be positive");

  const size_t g = std::gcd(rate_in, rate_out);
  const size_t min_in = rate_in / g, min_out = rate_out / g;
  // Output per sub-chunk, rounded up to whole steps of the common grid.
  const double wanted = double(chunk_in) * rate_out / rate_in / double(sub_chunks);
  // The small allowance keeps a rounding error from adding a step. At 48 kHz, 4800 frames in two
  // parts want 800 samples each, so the hops are 2400 in and 800 out; at 44.1 kHz, 5 steps give
  // 2205 in and 800 out.
  const size_t steps = std::max<size_t>(1, size_t(std::ceil(wanted / double(min_out) - 1e-9)));

  std::unique_ptr<FftFixedIn> c(new FftFixedIn());
  c->rate_in_ = rate_in;
  c->rate_out_ = rate_out;
  c->chunk_in_ = chunk_in;
  c->hop_in_ = steps * min_in;
  c->hop_out_ = steps * min_out;

  const double nyquist = std::min(rate_in, rate_out) / 2.0;
  const size_t want_taps = taps_for(kTransitionFraction * nyquist / rate_in);
  const size_t min_fft = c->hop_in_ + want_taps - 1;
  size_t m = (min_fft + min_in - 1) / min_in;
  // m stays the choice when min_in or min_out has a prime factor above 7: slower, but still
  // correct. Otherwise a power of two between m and 2 * m ends the search at the latest. At 48 kHz
  // m = 1033 becomes 1080, for FFTs of 3240 and 1080.
  size_t chosen = m;
  for (size_t k = m; k <= 2 * m; ++k)
    // Sizes whose extra factor is 2, 3 or 5 keep the FFTs fast.
    if (smooth(k, {2, 3, 5}) && smooth(k * min_in) && smooth(k * min_out)) {
      chosen = k;
      break;
    }
  c->fft_in_ = chosen * min_in;
  c->fft_out_ = chosen * min_out;
  // The room left by the larger FFT goes to the filter: 3240 - 2400 + 1 = 841 taps where 700 were
  // wanted.
  c->taps_ = c->fft_in_ - c->hop_in_ + 1;
  c->bins_ = std::min(c->fft_in_, c->fft_out_) / 2 + 1;

  // Centre the transition band below the lower Nyquist frequency.
  const double transition = (kAttenuationDb - 7.95) / (2.285 * 2 * M_PI * double(c->taps_ - 1));  // cycles/sample
  const double cutoff = std::max(0.5 * nyquist / rate_in, nyquist / rate_in - transition / 2);
  const auto h = design_lowpass(c->taps_, cutoff);

  c->window_ = fftwf_alloc_real(c->fft_in_);
  c->time_out_ = fftwf_alloc_real(c->fft_out_);
  c->spec_in_ = fftwf_alloc_complex(c->fft_in_ / 2 + 1);
  c->spec_out_ = fftwf_alloc_complex(c->fft_out_ / 2 + 1);
  if (!c->window_ || !c->time_out_ || !c->spec_in_ || !c->spec_out_) return R::failure("out of memory");
  {
    std::lock_guard lock(planner_mutex());
    // Measured plans, but never a long planning pause when a recording starts.
    fftwf_set_timelimit(0.05);
    c->plan_fwd_ = fftwf_plan_dft_r2c_1d(int(c->fft_in_), c->window_, static_cast<fftwf_complex*>(c->spec_in_),
                                         FFTW_MEASURE);
    c->plan_inv_ = fftwf_plan_dft_c2r_1d(int(c->fft_out_), static_cast<fftwf_complex*>(c->spec_out_), c->time_out_,
                                         FFTW_MEASURE);
  }
  if (!c->plan_fwd_ || !c->plan_inv_) return R::failure("cannot plan the FFT");

  // Filter spectrum at the window's FFT size, with FFTW's 1/N folded in.
  std::vector<double> padded(c->fft_in_, 0.0);
  std::copy(h.begin(), h.end(), padded.begin());
  std::vector<fftw_complex> spec(c->fft_in_ / 2 + 1);
  {
    std::lock_guard lock(planner_mutex());
    // FFTW_ESTIMATE leaves the arrays alone while planning, so the taps already in padded survive.
    fftw_plan p = fftw_plan_dft_r2c_1d(int(c->fft_in_), padded.data(), spec.data(), FFTW_ESTIMATE);
    fftw_execute(p);
    fftw_destroy_plan(p);
  }
  c->filter_re_.resize(c->bins_);
  c->filter_im_.resize(c->bins_);
  for (size_t k = 0; k < c->bins_; ++k) {
    // Divided by fft_in_, not fft_out_: the forward transform is unscaled and sums fft_in_
    // samples, whatever the output size.
    c->filter_re_[k] = float(spec[k][0] / double(c->fft_in_));
    c->filter_im_[k] = float(spec[k][1] / double(c->fft_in_));
  }
  // Cleared only now, because FFTW_MEASURE overwrites the buffers while it plans.
  std::fill(c->window_, c->window_ + c->fft_in_, 0.0f);
  std::memset(c->spec_out_, 0, sizeof(fftwf_complex) * (c->fft_out_ / 2 + 1));
  // The zeroed start of the window counts as history, so the first output needs hop_in_ new
  // frames, just as the later ones do.
  c->fill_ = c->taps_ - 1;
  return R(std::move(c));
}

FftFixedIn::~FftFixedIn() {
  {
    std::lock_guard lock(planner_mutex());
    if (plan_fwd_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_fwd_));
    if (plan_inv_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_inv_));
  }
  fftwf_free(window_);
  fftwf_free(time_out_);
  fftwf_free(spec_in_);
  fftwf_free(spec_out_);
}

// Frames that do not fill the window wait in it for the next call. run_window lowers fill_ again,
// so take is never 0 and the loop advances.
void FftFixedIn::process(const float* in, size_t n, std::vector<float>& out) {
  while (n > 0) {
    size_t take = std::min(n, fft_in_ - fill_);
    std::memcpy(window_ + fill_, in, take * sizeof(float));
    fill_ += take;
    in += take;
    n -= take;
    if (fill_ == fft_in_) run_window(out);
  }
}

void FftFixedIn::run_window(std::vector<float>& out) {
  fftwf_execute(static_cast<fftwf_plan>(plan_fwd_));
  auto* x = static_cast<fftwf_complex*>(spec_in_);
  auto* y = static_cast<fftwf_complex*>(spec_out_);
  const float* hr = filter_re_.data();
  const float* hi = filter_im_.data();
  for (size_t k = 0; k < bins_; ++k) {
    float a = x[k][0], b = x[k][1];
    y[k][0] = a * hr[k] - b * hi[k];
    y[k][1] = a * hi[k] + b * hr[k];
  }
  // c2r overwrites its input: clear the bins above the copied band again.
  const size_t out_bins = fft_out_ / 2 + 1;
  if (bins_ < out_bins) std::memset(y + bins_, 0, sizeof(fftwf_complex) * (out_bins - bins_));
  fftwf_execute(static_cast<fftwf_plan>(plan_inv_));
  // Overlap-save: the last hop_out samples are free of circular wrap-around.
  out.insert(out.end(), time_out_ + (fft_out_ - hop_out_), time_out_ + fft_out_);
  // The newest taps_ - 1 samples become the next window's history. The ranges overlap when that
  // history is longer than the hop, hence memmove.
  std::memmove(window_, window_ + hop_in_, (taps_ - 1) * sizeof(float));
  fill_ = taps_ - 1;
}

Outcome<std::unique_ptr<AudioResampler>> AudioResampler::create(uint32_t input_rate) {
  using R = Outcome<std::unique_ptr<AudioResampler>>;
  const size_t chunk = input_rate / 10;
  auto conv = FftFixedIn::create(input_rate, kTargetRate, chunk, 2);
  if (!conv) return R::failure(fmt::format("Failed to create resampler ({}Hz \u2192 {}Hz): {}", input_rate,
                                           kTargetRate, conv.error()));
  std::unique_ptr<AudioResampler> r(new AudioResampler());
  r->converter_ = conv.take();
  r->chunk_size_ = chunk;
  r->input_buffer_.reserve(chunk * 2);
  return R(std::move(r));
}

// Converts whole blocks only: a first call with 5000 frames at 48 kHz returns 1600 samples and
// leaves 200 frames pending.
std::vector<float> AudioResampler::process(const float* samples, size_t n) {
  std::vector<float> result;
  input_buffer_.insert(input_buffer_.end(), samples, samples + n);
  size_t offset = 0;
  while (input_buffer_.size() - offset >= chunk_size_) {
    converter_->process(input_buffer_.data() + offset, chunk_size_, result);
    offset += chunk_size_;
  }
  if (offset) input_buffer_.erase(input_buffer_.begin(), input_buffer_.begin() + offset);
  frames_in_ += n;
  frames_out_ += result.size();
  return result;
}

// Counted in half frames, since the delay can end in a half, and rounded up: 48000 frames at 48
// kHz give (96000 + 840) * 16000 / 96000 = 16140.
size_t AudioResampler::output_length(uint64_t frames) const {
  if (frames == 0) return 0;
  // The linear-phase filter delays its output by (taps - 1) / 2 input frames.
  const uint64_t in2 = 2 * frames + converter_->filter_taps() - 1;
  const uint64_t den = 2 * uint64_t(converter_->rate_in());
  return size_t((in2 * converter_->rate_out() + den - 1) / den);
}

std::vector<float> AudioResampler::flush() {
  std::vector<float> result;
  const uint64_t target = output_length(frames_in_);
  if (frames_out_ >= target) return result;
  while (frames_out_ + result.size() < target) {
    // Pads the pending input with zeros; a further round starts empty and feeds pure silence.
    input_buffer_.resize(chunk_size_, 0.0f);
    converter_->process(input_buffer_.data(), chunk_size_, result);
    input_buffer_.clear();
  }
  // Whole blocks overshoot the target. After 48000 frames at 48 kHz 16000 samples are out, one
  // more block brings 1600, and 140 of them are kept. A second flush then returns nothing.
  result.resize(size_t(target - frames_out_));
  frames_out_ = target;
  return result;
}

}  // namespace tessaran::audio
