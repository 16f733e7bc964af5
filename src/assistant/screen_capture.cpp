/*
 * Captures a monitor, shrinks the picture when its longer side exceeds the limit, and compresses
 * it to JPEG together with a SHA-256 digest. Pixels travel as PixelView, which owns nothing, so
 * each step's buffer has to outlive the next step. The channel layout is carried through scaling,
 * and a conversion to packed RGB happens only for layouts the encoder has no format for. Failures
 * come back as error text from whichever step stopped.
 */
#include "assistant/screen_capture.h"

#include "platform/screen.h"
#include "support/base64.h"
#include "support/digest.h"
#include "support/log.h"

#include <turbojpeg.h>

#include <fmt/format.h>

namespace tessaran::assistant {
namespace {

constexpr const char* kScreenTarget = "tessaran_desktop_lib::commands::screen_commands";

// The four-byte formats ignore the byte that is not a colour; -1 means no listed format matches.
int tj_format(const PixelView& v) {
  if (v.bytes_per_pixel == 3 && v.r == 0 && v.g == 1 && v.b == 2) return TJPF_RGB;
  if (v.bytes_per_pixel == 3 && v.r == 2 && v.g == 1 && v.b == 0) return TJPF_BGR;
  if (v.bytes_per_pixel == 4 && v.r == 0 && v.g == 1 && v.b == 2) return TJPF_RGBX;
  if (v.bytes_per_pixel == 4 && v.r == 2 && v.g == 1 && v.b == 0) return TJPF_BGRX;
  if (v.bytes_per_pixel == 4 && v.r == 3 && v.g == 2 && v.b == 1) return TJPF_XBGR;
  if (v.bytes_per_pixel == 4 && v.r == 1 && v.g == 2 && v.b == 3) return TJPF_XRGB;
  return -1;
}

// Rows start at multiples of the stride, so padding at the end of a source row is left out of the
// packed result.
RgbImage to_rgb(const PixelView& v) {
  RgbImage out;
  out.width = v.width;
  out.height = v.height;
  out.pixels.resize(static_cast<size_t>(v.width) * v.height * 3);
  uint8_t* d = out.pixels.data();
  for (int y = 0; y < v.height; ++y) {
    const uint8_t* s = v.data + static_cast<size_t>(y) * v.stride;
    for (int x = 0; x < v.width; ++x, s += v.bytes_per_pixel, d += 3) {
      d[0] = s[v.r];
      d[1] = s[v.g];
      d[2] = s[v.b];
    }
  }
  return out;
}

}  // namespace

nlohmann::ordered_json ScreenCapture::to_json() const {
  nlohmann::ordered_json j;
  j["jpegBase64"] = base64::encode(jpeg);
  j["sha256"] = sha256_hex;
  j["width"] = width;
  j["height"] = height;
  return j;
}

Outcome<std::string> encode_jpeg(const PixelView& pixels, int quality) {
  int format = tj_format(pixels);
  // Recurses once at most: the converted view has three bytes at offsets 0, 1, 2, which tj_format
  // maps to TJPF_RGB.
  if (format < 0) return encode_jpeg(to_rgb(pixels).view(), quality);
  tjhandle tj = tjInitCompress();
  if (!tj) return fail(tjGetErrorStr2(nullptr));
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With `buf` null and no flag against reallocation, TurboJPEG allocates the output itself, hence
  // tjFree below.
  int rc = tjCompress2(tj, pixels.data, pixels.width, static_cast<int>(pixels.stride), pixels.height, format, &buf,
                       &size, TJSAMP_420, quality, 0);
  // Both the bytes and the error text are copied here, before the buffer and the handle they come
  // from are released.
  Outcome<std::string> out = rc != 0 ? Outcome<std::string>::failure(tjGetErrorStr2(tj))
                                     : Outcome<std::string>(std::string(reinterpret_cast<const char*>(buf), size));
  if (buf) tjFree(buf);
  tjDestroy(tj);
  return out;
}

Outcome<ScreenCapture> encode_capture(const PixelView& pixels) {
  // Sides are truncated: with a limit of 1000, 2000x1125 would become 1000x562.
  auto [w, h] = bounded_size(pixels.width, pixels.height, kMaxCaptureSide);
  // Declared outside the branch because `input` may point into its pixels until encoding is done.
  Picture scaled;
  PixelView input = pixels;
  if (w != pixels.width || h != pixels.height) {
    // In the capture's own layout, which the encoder reads as it is.
    resize_triangle_as_source(pixels, w, h, scaled);
    input = scaled.view();
  }
  auto encoded = encode_jpeg(input, kJpegQuality);
  if (!encoded) return fail(fmt::format("JPEG encode failed: {}", encoded.error()));
  ScreenCapture c;
  c.jpeg = encoded.take();
  // The digest covers the raw JPEG bytes, not the base64 text that to_json produces.
  c.sha256_hex = sha256_hex(c.jpeg);
  c.width = static_cast<uint32_t>(input.width);
  c.height = static_cast<uint32_t>(input.height);
  TLOG_INFO(kScreenTarget, "Encoded JPEG: {}x{} ({} bytes)", c.width, c.height, c.jpeg.size());
  return c;
}

Outcome<ScreenCapture> capture_primary_screen() {
  auto listed = screen::list_monitors();
  if (!listed) return fail(fmt::format("Failed to list monitors: {}", listed.error()));
  const auto& monitors = listed.value();
  if (monitors.empty()) return fail("No monitors found");
  // The first monitor stands in when none is marked primary.
  const screen::Monitor* chosen = &monitors.front();
  for (const auto& m : monitors)
    if (m.primary) {
      chosen = &m;
      break;
    }
  auto captured = screen::capture_area(chosen->x, chosen->y, chosen->width, chosen->height);
  if (!captured) return fail(fmt::format("Failed to capture screen: {}", captured.error()));
  const auto& f = captured.value();
  TLOG_INFO(kScreenTarget, "Captured screen: {}x{} ({} bytes raw)", f.width, f.height,
            static_cast<uint64_t>(f.width) * f.height * 4);
  return encode_capture(PixelView{f.data, f.width, f.height, f.stride, f.bytes_per_pixel, f.r, f.g, f.b});
}


}  // namespace tessaran::assistant
