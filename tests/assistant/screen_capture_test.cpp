#include "assistant/screen_capture.h"
#include "support/base64.h"
#include "support/digest.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <vector>

using namespace tessaran::assistant;
using tessaran::sha256_hex;

namespace {

// A BGRX picture (as X servers deliver) with a pattern that depends on x and y.
struct Picture {
  std::vector<uint8_t> bytes;
  PixelView view;
};

Picture pattern(int w, int h, int seed = 0) {
  Picture p;
  p.bytes.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p.bytes[(static_cast<size_t>(y) * w + x) * 4];
      px[0] = static_cast<uint8_t>(x * 7 + seed);
      px[1] = static_cast<uint8_t>(y * 3);
      px[2] = static_cast<uint8_t>((x ^ y) + seed);
      px[3] = 0xAB;
    }
  p.view = PixelView{p.bytes.data(), w, h, static_cast<size_t>(w) * 4, 4, 2, 1, 0};
  return p;
}

std::pair<int, int> jpeg_size(const std::string& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &cs);
  tjDestroy(tj);
  return {w, h};
}

}  // namespace

TEST(ScreenCapture, SizeTable) {
  struct Case {
    int w, h, out_w, out_h;
  } cases[] = {
      {1920, 1080, 1280, 720}, {2560, 1440, 1280, 720}, {3840, 2160, 1280, 720}, {1366, 768, 1280, 719},
      {3440, 1440, 1280, 535}, {1280, 1024, 1280, 1024}, {1080, 1920, 720, 1280}, {800, 600, 800, 600},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded_size(c.w, c.h, kMaxCaptureSide), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
  }
  // Through the encoder for a scaled and an unscaled picture.
  for (const auto& c : {cases[3], cases[5]}) {
    auto pic = pattern(c.w, c.h);
    auto got = encode_capture(pic.view);
    ASSERT_TRUE(got.ok()) << got.error();
    const auto& cap = got.value();
    EXPECT_EQ(cap.width, static_cast<uint32_t>(c.out_w));
    EXPECT_EQ(cap.height, static_cast<uint32_t>(c.out_h));
    EXPECT_EQ(jpeg_size(cap.jpeg), std::make_pair(c.out_w, c.out_h));
  }
}

TEST(ScreenCapture, SamePictureSameBytesAndDigest) {
  auto a = pattern(1920, 1080), b = pattern(1920, 1080), other = pattern(1920, 1080, 1);
  auto ca = encode_capture(a.view).value();
  auto cb = encode_capture(b.view).value();
  auto co = encode_capture(other.view).value();
  EXPECT_EQ(ca.jpeg, cb.jpeg);
  EXPECT_EQ(ca.sha256_hex, cb.sha256_hex);
  EXPECT_NE(ca.sha256_hex, co.sha256_hex);
  EXPECT_EQ(ca.sha256_hex, sha256_hex(ca.jpeg));
  EXPECT_EQ(ca.sha256_hex.size(), 64u);
  auto json = ca.to_json();
  EXPECT_EQ(json.begin().key(), "jpegBase64");
  EXPECT_EQ(json["jpegBase64"], tessaran::base64::encode(ca.jpeg));
}

TEST(ImageScale, TriangleKeepsFlatColourAndAverages) {
  // A flat picture stays flat, in RGB order whatever the source layout.
  std::vector<uint8_t> flat(300 * 200 * 4);
  for (size_t i = 0; i < flat.size(); i += 4) flat[i] = 10, flat[i + 1] = 20, flat[i + 2] = 30, flat[i + 3] = 0;
  auto out = resize_triangle(PixelView{flat.data(), 300, 200, 1200, 4, 2, 1, 0}, 100, 67);
  ASSERT_EQ(out.pixels.size(), 100u * 67 * 3);
  for (size_t i = 0; i < out.pixels.size(); i += 3) {
    ASSERT_EQ(out.pixels[i], 30);
    ASSERT_EQ(out.pixels[i + 1], 20);
    ASSERT_EQ(out.pixels[i + 2], 10);
  }
  // Halving alternate black and white columns gives mid grey, not one of them.
  std::vector<uint8_t> stripes(8 * 2 * 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 3; ++c) stripes[(y * 8 + x) * 3 + c] = x % 2 ? 255 : 0;
  auto half = resize_triangle(PixelView{stripes.data(), 8, 2, 24, 3, 0, 1, 2}, 4, 1);
  for (int x = 1; x < 3; ++x) EXPECT_NEAR(half.pixels[x * 3], 128, 1) << x;
}

// Four-byte pixels take the vectorised path, three-byte ones the plain one: the
// same picture gives the same bytes either way, at sizes that leave partial
// blocks at the row ends and at several ratios.
TEST(ImageScale, VectorisedAndPlainPathsAgree) {
  struct Case {
    int w, h, out_w, out_h;
  } cases[] = {{1366, 768, 1280, 719}, {37, 23, 11, 7}, {3840, 2160, 1280, 720}, {301, 97, 300, 96}, {5, 3, 2, 1}};
  for (const auto& c : cases) {
    auto four = pattern(c.w, c.h, 5);
    std::vector<uint8_t> three(static_cast<size_t>(c.w) * c.h * 3);
    for (size_t i = 0, j = 0; i < three.size(); i += 3, j += 4)
      three[i] = four.bytes[j], three[i + 1] = four.bytes[j + 1], three[i + 2] = four.bytes[j + 2];
    auto a = resize_triangle(four.view, c.out_w, c.out_h);
    auto b = resize_triangle(PixelView{three.data(), c.w, c.h, static_cast<size_t>(c.w) * 3, 3, 2, 1, 0}, c.out_w, c.out_h);
    EXPECT_EQ(a.pixels, b.pixels) << c.w << "x" << c.h;
  }
}

