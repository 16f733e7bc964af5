#include "assistant/image_scale.h"

#include <algorithm>
#include <cmath>

namespace tessaran::assistant {
namespace {

constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

// Per output index: the first input index and the fixed-point weights of its taps.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<int32_t> weights;  // `width` entries per output index
  int width = 0;
};

Taps make_taps(int in, int out) {
  Taps t;
  double ratio = static_cast<double>(in) / out;
  double support = std::max(ratio, 1.0);
  t.width = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(static_cast<size_t>(out) * t.width, 0);
  std::vector<double> w(t.width);
  for (int o = 0; o < out; ++o) {
    double center = (o + 0.5) * ratio;
    int left = std::max(0, static_cast<int>(std::floor(center - support)));
    int right = std::min(in, static_cast<int>(std::ceil(center + support)));
    int n = std::min(right - left, t.width);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      double d = std::abs((left + k + 0.5 - center) / support);
      w[k] = d < 1 ? 1 - d : 0;
      sum += w[k];
    }
    int32_t* dst = &t.weights[static_cast<size_t>(o) * t.width];
    int total = 0, biggest = 0;
    for (int k = 0; k < n; ++k) {
      dst[k] = static_cast<int32_t>(std::lround(w[k] / sum * kOne));
      total += dst[k];
      if (dst[k] > dst[biggest]) biggest = k;
    }
    dst[biggest] += kOne - total;  // weights sum to exactly one
    t.first[o] = left;
    t.count[o] = n;
  }
  return t;
}

inline uint8_t clamp8(int32_t acc) {
  int32_t v = (acc + (kOne / 2)) >> kShift;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace

std::pair<int, int> bounded_size(int width, int height, int max_side) {
  int longer = std::max(width, height);
  if (longer <= max_side) return {width, height};
  double factor = static_cast<double>(max_side) / longer;
  return {static_cast<int>(width * factor), static_cast<int>(height * factor)};
}

RgbImage resize_triangle(const PixelView& src, int out_width, int out_height) {
  RgbImage out;
  out.width = out_width;
  out.height = out_height;
  out.pixels.resize(static_cast<size_t>(out_width) * out_height * 3);
  if (out_width <= 0 || out_height <= 0 || src.width <= 0 || src.height <= 0) return out;
  Taps vt = make_taps(src.height, out_height);
  Taps ht = make_taps(src.width, out_width);
  const int in_w = src.width, bpp = src.bytes_per_pixel;
  std::vector<int32_t> acc(static_cast<size_t>(in_w) * 3);
  std::vector<uint8_t> row(static_cast<size_t>(in_w) * 3);
  for (int y = 0; y < out_height; ++y) {
    // Vertical pass into one row at the input width.
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t* vw = &vt.weights[static_cast<size_t>(y) * vt.width];
    for (int k = 0; k < vt.count[y]; ++k) {
      const int32_t w = vw[k];
      if (w == 0) continue;
      const uint8_t* s = src.data + static_cast<size_t>(vt.first[y] + k) * src.stride;
      int32_t* a = acc.data();
      for (int x = 0; x < in_w; ++x, s += bpp, a += 3) {
        a[0] += w * s[src.r];
        a[1] += w * s[src.g];
        a[2] += w * s[src.b];
      }
    }
    for (size_t i = 0; i < acc.size(); ++i) row[i] = clamp8(acc[i]);
    // Horizontal pass.
    uint8_t* d = &out.pixels[static_cast<size_t>(y) * out_width * 3];
    for (int x = 0; x < out_width; ++x, d += 3) {
      const int32_t* hw = &ht.weights[static_cast<size_t>(x) * ht.width];
      const uint8_t* s = &row[static_cast<size_t>(ht.first[x]) * 3];
      int32_t r = 0, g = 0, b = 0;
      for (int k = 0; k < ht.count[x]; ++k, s += 3) {
        r += hw[k] * s[0];
        g += hw[k] * s[1];
        b += hw[k] * s[2];
      }
      d[0] = clamp8(r);
      d[1] = clamp8(g);
      d[2] = clamp8(b);
    }
  }
  return out;
}

}  // namespace tessaran::assistant
