// Test signals and their measurement.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tessaran::audio::testing {

// offset counts samples already made, so blocks keep one phase: 480 samples at offset 0 and 480 at
// offset 480 join into the wave that one call for 960 gives.
inline std::vector<float> sine(double freq, double rate, size_t n, double amp = 0.5, size_t offset = 0) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = float(amp * std::sin(2 * M_PI * freq * double(i + offset) / rate));
  return s;
}

inline double rms(const std::vector<float>& s, size_t from = 0, size_t to = 0) {
  // Zero stands for the end of the signal, as does a value past it.
  if (to == 0 || to > s.size()) to = s.size();
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// Amplitude of one frequency component (Goertzel over [from, to)).
inline double tone_amplitude(const std::vector<float>& s, double freq, double rate, size_t from = 0, size_t to = 0) {
  if (to == 0 || to > s.size()) to = s.size();
  double re = 0, im = 0;
  for (size_t i = from; i < to; ++i) {
    double ph = 2 * M_PI * freq * double(i) / rate;
    re += s[i] * std::cos(ph);
    im += s[i] * std::sin(ph);
  }
  // A sine of amplitude A over n samples of whole cycles has a sum of magnitude A * n / 2, hence
  // the factor 2 / n.
  return 2 * std::sqrt(re * re + im * im) / double(to - from);
}

// The strongest frequency between lo and hi, in steps of `step` Hz.
inline double dominant_frequency(const std::vector<float>& s, double rate, double lo, double hi, double step = 5) {
  // -1 lies below the least amplitude, so lo is taken first; on a tie the lower frequency stays.
  double best = lo, best_amp = -1;
  for (double f = lo; f <= hi; f += step) {
    double a = tone_amplitude(s, f, rate);
    if (a > best_amp) best_amp = a, best = f;
  }
  return best;
}

// The floor turns silence into -400 dB instead of minus infinity.
inline double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-20)); }

}  // namespace tessaran::audio::testing
