// The screenshot given to the local model as context: the primary monitor,
// bounded to 1280 pixels on its longer side, as a JPEG of quality 60.
#pragma once

#include "assistant/image_scale.h"
#include "support/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tessaran::assistant {

inline constexpr int kMaxCaptureSide = 1280;
inline constexpr int kJpegQuality = 60;

struct ScreenCapture {
  std::string jpeg;  // the file's bytes
  std::string sha256_hex;
  uint32_t width = 0, height = 0;
  // {jpegBase64, sha256, width, height}
  nlohmann::ordered_json to_json() const;
};

// Baseline JPEG of the view's pixels, or the encoder's description.
Outcome<std::string> encode_jpeg(const PixelView& pixels, int quality);

// Scale (when needed), encode and digest one captured picture.
Outcome<ScreenCapture> encode_capture(const PixelView& pixels);

// The whole job: monitor list, capture, encode, with its log lines.
Outcome<ScreenCapture> capture_primary_screen();


}  // namespace tessaran::assistant
