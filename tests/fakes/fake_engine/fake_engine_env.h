// Test helpers around the fake speech engine: its call and configuration log,
// audio made of cells the fake turns into known text, and WAV files.
#pragma once

#include "state.h"
#include "stt/sherpa_ffi.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaran::testing {

// The good fake engine, one for the test process.
std::shared_ptr<stt::EngineLibrary> fake_engine();
// A state whose recognisers run on it.
std::shared_ptr<AppState> fake_engine_state(AudioCache cache = {});

// Points FAKE_ENGINE_LOG at a fresh file for the lifetime of the object.
class EngineLog {
 public:
  EngineLog();
  ~EngineLog();
  std::vector<std::string> lines() const;
  // Lines that start with `prefix`.
  std::vector<std::string> starting_with(const std::string& prefix) const;
  size_t count(const std::string& prefix) const { return starting_with(prefix).size(); }
  // The value logged for a configuration field ("offline.max_active_paths").
  std::string field(const std::string& name) const;
  void clear();

 private:
  std::filesystem::path path_;
};

// The fake recognises each cell of 1,600 samples by its mean in thousandths:
// 1..26 'a'..'z', 27..52 'A'..'Z', 101..110 あいうえおかきくけこ, 201..206 the tags
// <|ja|> <|en|> <|zh|> <|ko|> <|yue|> <|xx|>, 301..306 the same as the result's
// language field, 0 nothing.
std::vector<float> cells(const std::vector<int>& values, size_t cell = 1600);
// `n` samples of cells with values cycling through `pattern`.
std::vector<float> cycle(size_t n, const std::vector<int>& pattern);

// A RIFF/WAVE file: 16-bit PCM or 32-bit float, interleaved channels.
std::vector<uint8_t> wav_pcm16(const std::vector<float>& interleaved, uint32_t rate, uint16_t channels);
std::vector<uint8_t> wav_float32(const std::vector<float>& interleaved, uint32_t rate, uint16_t channels);

std::filesystem::path fresh_dir(const std::string& name);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace tessaran::testing
