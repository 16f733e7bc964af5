#include "assistant/image_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaran::assistant {
namespace {

constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

// Per output index: the first input index and the fixed-point weights of its
// taps, an even number of them (the last one may weigh nothing), so that taps go
// in pairs; `pairs` holds each pair's two weights in one word.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;  // even
  std::vector<int16_t> weights;  // `width` entries per output index
  std::vector<int32_t> pairs;    // `width / 2` entries per output index
  int width = 0;
};

Taps make_taps(int in, int out) {
  Taps t;
  double ratio = static_cast<double>(in) / out;
  double support = std::max(ratio, 1.0);
  const int span = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.width = span + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(static_cast<size_t>(out) * t.width, 0);
  t.pairs.assign(static_cast<size_t>(out) * t.width / 2, 0);
  std::vector<double> w(span);
  for (int o = 0; o < out; ++o) {
    double center = (o + 0.5) * ratio;
    int left = std::max(0, static_cast<int>(std::floor(center - support)));
    int right = std::min(in, static_cast<int>(std::ceil(center + support)));
    int n = std::min(right - left, span);
    double sum = 0;
    for (int k = 0; k < n; ++k) {
      double d = std::abs((left + k + 0.5 - center) / support);
      w[k] = d < 1 ? 1 - d : 0;
      sum += w[k];
    }
    int16_t* dst = &t.weights[static_cast<size_t>(o) * t.width];
    int total = 0, biggest = 0;
    for (int k = 0; k < n; ++k) {
      dst[k] = static_cast<int16_t>(std::lround(w[k] / sum * kOne));
      total += dst[k];
      if (dst[k] > dst[biggest]) biggest = k;
    }
    dst[biggest] = static_cast<int16_t>(dst[biggest] + kOne - total);  // weights sum to exactly one
    t.first[o] = left;
    t.count[o] = (n + 1) & ~1;
    int32_t* pair = &t.pairs[static_cast<size_t>(o) * t.width / 2];
    for (int k = 0; k < t.count[o]; k += 2)
      pair[k / 2] = static_cast<int32_t>(static_cast<uint16_t>(dst[k]) | (static_cast<uint32_t>(static_cast<uint16_t>(dst[k + 1])) << 16));
  }
  return t;
}

inline uint8_t clamp8(int32_t acc) {
  int32_t v = (acc + (kOne / 2)) >> kShift;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One output row of the vertical pass: n bytes, each the weighted sum of the same
// byte of `count` source rows (count even).
void vertical_row(const uint8_t* const* rows, const int16_t* w, const int32_t* pairs, int count, uint8_t* out,
                  size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(kOne / 2);
  for (; i + 16 <= n; i += 16) {
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int k = 0; k < count; k += 2) {
      // Bytes of two rows side by side as 16-bit pairs, times the pair of weights.
      const __m128i wk = _mm_set1_epi32(pairs[k / 2]);
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i));
      const __m128i lo = _mm_unpacklo_epi8(p, q), hi = _mm_unpackhi_epi8(p, q);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wk));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wk));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wk));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wk));
    }
    a0 = _mm_srai_epi32(_mm_add_epi32(a0, half), kShift);
    a1 = _mm_srai_epi32(_mm_add_epi32(a1, half), kShift);
    a2 = _mm_srai_epi32(_mm_add_epi32(a2, half), kShift);
    a3 = _mm_srai_epi32(_mm_add_epi32(a3, half), kShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3)));
  }
#else
  (void)pairs;
#endif
  for (; i < n; ++i) {
    int32_t acc = 0;
    for (int k = 0; k < count; ++k) acc += w[k] * rows[k][i];
    out[i] = clamp8(acc);
  }
}

// One output row of the horizontal pass for pixels of `bpp` bytes. `row` holds
// one pixel more than the input width (zeros), for a tap pair's weightless half.
void horizontal_row(const uint8_t* row, const Taps& t, int bpp, uint8_t* out, int out_width) {
#if defined(__SSE2__)
  if (bpp == 4) {
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(kOne / 2);
    for (int x = 0; x < out_width; ++x) {
      const int32_t* pairs = &t.pairs[static_cast<size_t>(x) * t.width / 2];
      const uint8_t* s = row + static_cast<size_t>(t.first[x]) * 4;
      __m128i acc = zero;
      for (int k = 0; k < t.count[x]; k += 2, s += 8) {
        // Two pixels' channels as 16-bit pairs (first pixel, second pixel).
        __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), zero);
        v = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_set1_epi32(pairs[k / 2])));
      }
      acc = _mm_srai_epi32(_mm_add_epi32(acc, half), kShift);
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), zero);
      const int32_t px = _mm_cvtsi128_si32(packed);
      std::memcpy(out + static_cast<size_t>(x) * 4, &px, 4);
    }
    return;
  }
#endif
  for (int x = 0; x < out_width; ++x) {
    const int16_t* w = &t.weights[static_cast<size_t>(x) * t.width];
    const uint8_t* s = row + static_cast<size_t>(t.first[x]) * bpp;
    for (int c = 0; c < bpp; ++c) {
      int32_t acc = 0;
      for (int k = 0; k < t.count[x]; ++k) acc += w[k] * s[k * bpp + c];
      out[static_cast<size_t>(x) * bpp + c] = clamp8(acc);
    }
  }
}

}  // namespace

std::pair<int, int> bounded_size(int width, int height, int max_side) {
  int longer = std::max(width, height);
  if (longer <= max_side) return {width, height};
  double factor = static_cast<double>(max_side) / longer;
  return {static_cast<int>(width * factor), static_cast<int>(height * factor)};
}

void resize_triangle_as_source(const PixelView& src, int out_width, int out_height, Picture& out) {
  out.width = out_width;
  out.height = out_height;
  out.layout = src;
  out.layout.data = nullptr;
  const int bpp = src.bytes_per_pixel;
  out.pixels.resize(static_cast<size_t>(std::max(out_width, 0)) * std::max(out_height, 0) * bpp);
  if (out_width <= 0 || out_height <= 0 || src.width <= 0 || src.height <= 0) return;
  const Taps vt = make_taps(src.height, out_height);
  const Taps ht = make_taps(src.width, out_width);
  const size_t row_bytes = static_cast<size_t>(src.width) * bpp;
  // The vertical pass's row, with a blank pixel and room for an 8-byte read past it.
  std::vector<uint8_t> row(row_bytes + bpp + 8, 0);
  std::vector<const uint8_t*> rows(vt.width);
  for (int y = 0; y < out_height; ++y) {
    const int count = vt.count[y];
    for (int k = 0; k < count; ++k)
      rows[k] = src.data + static_cast<size_t>(std::min(vt.first[y] + k, src.height - 1)) * src.stride;
    vertical_row(rows.data(), &vt.weights[static_cast<size_t>(y) * vt.width],
                 &vt.pairs[static_cast<size_t>(y) * vt.width / 2], count, row.data(), row_bytes);
    horizontal_row(row.data(), ht, bpp, &out.pixels[static_cast<size_t>(y) * out_width * bpp], out_width);
  }
}

RgbImage resize_triangle(const PixelView& src, int out_width, int out_height) {
  Picture scaled;
  resize_triangle_as_source(src, out_width, out_height, scaled);
  RgbImage out;
  out.width = out_width;
  out.height = out_height;
  out.pixels.resize(static_cast<size_t>(std::max(out_width, 0)) * std::max(out_height, 0) * 3);
  const int bpp = src.bytes_per_pixel;
  const uint8_t* s = scaled.pixels.data();
  for (size_t i = 0, n = out.pixels.size(); i < n; i += 3, s += bpp) {
    out.pixels[i] = s[src.r];
    out.pixels[i + 1] = s[src.g];
    out.pixels[i + 2] = s[src.b];
  }
  return out;
}

}  // namespace tessaran::assistant
