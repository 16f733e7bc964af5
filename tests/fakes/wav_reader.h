// Reads back the 16-bit mono WAV files the recording writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tessaran::audio::testing {

// read_wav fills this with the header fields as stored, beside file_size and the samples really
// present, so a test can compare what the header claims with what the file holds; as_float then
// scales the samples into -1 up to just below 1.
struct WavContents {
  uint32_t riff_size = 0, data_size = 0, sample_rate = 0;
  uint16_t format = 0, channels = 0, bits = 0;
  uint64_t file_size = 0;
  std::vector<int16_t> samples;  // as far as data_size says
  std::vector<float> as_float() const {
    std::vector<float> f(samples.size());
    for (size_t i = 0; i < f.size(); ++i) f[i] = samples[i] / 32768.0f;
    return f;
  }
};

// The top byte is made unsigned before its shift, as 0x80 or more shifted by 24 does not fit a
// signed int.
inline uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline std::optional<WavContents> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVEfmt ", 8) ||
      std::memcmp(b.data() + 36, "data", 4))
    return std::nullopt;
  WavContents w;
  w.file_size = b.size();
  w.riff_size = le32(&b[4]);
  w.format = uint16_t(b[20] | b[21] << 8);
  w.channels = uint16_t(b[22] | b[23] << 8);
  w.sample_rate = le32(&b[24]);
  w.bits = uint16_t(b[34] | b[35] << 8);
  w.data_size = le32(&b[40]);
  // The smaller of claimed and present bytes bounds the reads, and half a sample is dropped:
  // data_size 10 in a 51-byte file gives min(10, 7) / 2 = 3 samples.
  size_t n = std::min<size_t>(w.data_size, b.size() - 44) / 2;
  w.samples.resize(n);
  for (size_t i = 0; i < n; ++i) w.samples[i] = int16_t(b[44 + 2 * i] | b[45 + 2 * i] << 8);
  return w;
}

}  // namespace tessaran::audio::testing
