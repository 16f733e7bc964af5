// Downscaling of 8-bit pictures with a triangle (linear) filter, in fixed point
// so that the same picture always gives the same bytes (whichever instructions
// the processor offers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessaran::assistant {

// A view of 8-bit pixels: `bytes_per_pixel` bytes each, with the red, green and
// blue bytes at the given offsets inside a pixel.
struct PixelView {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  size_t stride = 0;  // bytes per row
  int bytes_per_pixel = 4;
  int r = 0, g = 1, b = 2;
};

// Pixels owned, in rows without padding, laid out as `layout` says (data unused).
struct Picture {
  int width = 0, height = 0;
  PixelView layout;
  std::vector<uint8_t> pixels;
  PixelView view() const {
    return {pixels.data(), width, height, static_cast<size_t>(width) * layout.bytes_per_pixel,
            layout.bytes_per_pixel, layout.r, layout.g, layout.b};
  }
};

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // packed RGB rows
  PixelView view() const { return {pixels.data(), width, height, static_cast<size_t>(width) * 3, 3, 0, 1, 2}; }
};

// The size after bounding the longer side by `max_side`: both sides times
// max_side / longer side, truncated; unchanged when the longer side fits.
std::pair<int, int> bounded_size(int width, int height, int max_side);

// Resamples to exactly out_width × out_height into `out`, keeping the source's
// layout (a fourth byte, when there is one, is filtered like the colours); the
// memory `out` already holds is reused.
void resize_triangle_as_source(const PixelView& src, int out_width, int out_height, Picture& out);

// Resamples to exactly out_width × out_height as packed RGB (alpha dropped).
RgbImage resize_triangle(const PixelView& src, int out_width, int out_height);

}  // namespace tessaran::assistant
