#include "audio/resampler.h"
#include "audio/signal.h"

#include <gtest/gtest.h>

namespace tessaran::audio {
namespace {

using namespace testing;

struct Feed {
  uint32_t rate;
  size_t buffer;                 // frames per call
  size_t calls;
  std::vector<size_t> outputs;   // output length of each call
  size_t pending;                // frames left in the input buffer
};

TEST(AudioResampler, OutputLengthsFollowTheInputBlocks) {
  const std::vector<Feed> table = {
      {48000, 480, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1600}, 0},
      {48000, 4801, 1, {1600}, 1},
      {48000, 4800, 3, {1600, 1600, 1600}, 0},
      {44100, 4410, 3, {1600, 1600, 1600}, 0},
      {44100, 441, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1600}, 0},
      {48000, 0, 1, {0}, 0},
  };
  for (const auto& f : table) {
    SCOPED_TRACE(::testing::Message() << f.rate << " Hz in buffers of " << f.buffer);
    auto r = AudioResampler::create(f.rate);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()->chunk_size(), f.rate / 10);
    std::vector<size_t> got;
    for (size_t i = 0; i < f.calls; ++i) got.push_back(r.value()->process(sine(440, f.rate, f.buffer)).size());
    EXPECT_EQ(got, f.outputs);
    EXPECT_EQ(r.value()->pending(), f.pending);
  }
}

TEST(AudioResampler, RateZeroFailsWithTheConstructionText) {
  auto r = AudioResampler::create(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to create resampler (0Hz \u2192 16000Hz): ", 0), 0u) << r.error();
  EXPECT_GT(r.error().size(), std::string("Failed to create resampler (0Hz \u2192 16000Hz): ").size());
}

TEST(AudioResampler, OtherRatesKeepTheAverageOutputRate) {
  for (uint32_t rate : {8000u, 22050u, 32000u, 96000u}) {
    auto r = AudioResampler::create(rate);
    ASSERT_TRUE(r.ok()) << rate;
    size_t out = 0;
    for (int i = 0; i < 40; ++i) out += r.value()->process(sine(440, rate, rate / 10)).size();
    // 4 s of input; at most one internal hop is still held back.
    EXPECT_NEAR(double(out), 64000.0, 16000.0 * 0.2) << rate;
  }
}

TEST(AudioResampler, FlushGivesEveryFrameItsOutput) {
  struct Case {
    uint32_t rate;
    size_t frames, buffer;
  };
  const std::vector<Case> table = {
      {48000, 4800 * 2 + 1234, 480}, {48000, 4800 * 3, 4800}, {48000, 1, 1},
      {44100, 4410 + 17, 441},       {22050, 22050, 1000},    {8000, 799, 256},
      {96000, 9600 * 2 + 5, 960},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames at " << c.rate << " Hz");
    auto r = AudioResampler::create(c.rate).take();
    // A constant level: every output sample whose filter window lies on input is 0.5.
    std::vector<float> out;
    for (size_t fed = 0; fed < c.frames; fed += c.buffer) {
      auto o = r->process(std::vector<float>(std::min(c.buffer, c.frames - fed), 0.5f));
      out.insert(out.end(), o.begin(), o.end());
    }
    auto tail = r->flush();
    out.insert(out.end(), tail.begin(), tail.end());
    const double ratio = 16000.0 / c.rate;
    const size_t in_16k = size_t(std::ceil(double(c.frames) * ratio - 1e-9));
    EXPECT_EQ(out.size(), r->output_length(c.frames));
    // Each input frame's counterpart, and the filter's delay (under 20 ms).
    EXPECT_GE(out.size(), in_16k);
    EXPECT_LE(out.size(), in_16k + 16000 / 50);
    // The last frame reaches the output (after the delay that every sample has).
    const size_t delay = out.size() - in_16k;
    if (c.frames * ratio > 2.0 * double(delay) + 2) {
      EXPECT_NEAR(out[in_16k - 1], 0.5f, 2e-3);
    }
    EXPECT_TRUE(r->flush().empty());
  }
}

// Whole-second runs of a sine; measured after the filter has settled.
std::vector<float> convert(uint32_t rate, double freq, double seconds = 2.0) {
  auto r = AudioResampler::create(rate).take();
  std::vector<float> out;
  const size_t block = rate / 100;
  const size_t total = size_t(seconds * rate);
  for (size_t pos = 0; pos < total; pos += block) {
    auto in = sine(freq, rate, block, 0.5, pos);
    auto o = r->process(in);
    out.insert(out.end(), o.begin(), o.end());
  }
  return out;
}

TEST(AudioResampler, PassBandIsFlatAndStopBandDeep) {
  for (uint32_t rate : {48000u, 44100u}) {
    for (double f : {100.0, 1000.0, 4000.0, 7000.0}) {
      auto out = convert(rate, f);
      double a = tone_amplitude(out, f, 16000, 4000, out.size());
      EXPECT_NEAR(db(a / 0.5), 0.0, 0.01) << rate << " Hz input, tone " << f;
      // Nothing but the tone: residual after removing it stays far down.
      EXPECT_NEAR(rms(out, 4000) , 0.5 / std::sqrt(2.0), 0.5 / std::sqrt(2.0) * 0.002) << rate << " " << f;
    }
    for (double f : {8100.0, 9000.0, 12000.0, 20000.0}) {
      auto out = convert(rate, f);
      EXPECT_LT(db(rms(out, 4000) * std::sqrt(2.0) / 0.5), -110.0) << rate << " Hz input, tone " << f;
    }
  }
}

}  // namespace
}  // namespace tessaran::audio
