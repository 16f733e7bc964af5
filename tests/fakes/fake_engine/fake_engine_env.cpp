/*
 * Gives tests what they need to drive the fake speech engine and check what it did. A test builds
 * samples whose levels encode the expected text, wraps them as WAV bytes if needed, and runs them
 * through a state that shares one engine library per process. The engine's log is found through an
 * environment variable, so an EngineLog must exist before the engine work it is to record.
 */
#include "fakes/fake_engine/fake_engine_env.h"

#include "stt/sherpa_ffi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>

namespace tessaran::testing {

namespace fs = std::filesystem;

std::shared_ptr<stt::EngineLibrary> fake_engine() {
  static auto engine = std::make_shared<stt::EngineLibrary>(fs::path(FAKE_EXE_DIR));
  return engine;
}

std::shared_ptr<AppState> fake_engine_state(AudioCache cache) {
  return AppState::create_with(BackendConfig{}, std::move(cache), fake_engine());
}

namespace {

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  // Lowest byte first, as RIFF requires on any host: 16000 (0x3E80) becomes 80 3E 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
std::vector<uint8_t> wav(uint16_t format, uint16_t bits, const std::vector<uint8_t>& data, uint32_t rate,
                         uint16_t channels) {
  std::vector<uint8_t> b;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the data
  // header make 36.
  put32(b, uint32_t(36 + data.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(b, 16);
  put16(b, format);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, uint16_t(channels * bits / 8));
  put16(b, bits);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
}  // namespace

fs::path fresh_dir(const std::string& name) {
  static std::mt19937_64 rng(std::random_device{}());
  // The process id and random number keep parallel test runs out of each other's directories.
  fs::path p = fs::temp_directory_path() / ("tessaran-stt-" + name + "-" + std::to_string(getpid()) + "-" +
                                            std::to_string(rng() % 1000000));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

EngineLog::EngineLog() : path_(fresh_dir("engine-log") / "engine.log") {
  // The variable belongs to the whole process, so keep only one EngineLog alive at a time.
  setenv("FAKE_ENGINE_LOG", path_.c_str(), 1);
}
EngineLog::~EngineLog() {
  unsetenv("FAKE_ENGINE_LOG");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_.parent_path(), ec);
}
std::vector<std::string> EngineLog::lines() const {
  std::vector<std::string> out;
  // A log file that does not exist yet reads as no lines.
  std::ifstream in(path_);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
std::vector<std::string> EngineLog::starting_with(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}
std::string EngineLog::field(const std::string& name) const {
  std::string found = "<absent>";
  // The last match wins, so a field logged twice gives its latest value.
  for (auto& l : starting_with(name + "=")) found = l.substr(name.size() + 1);
  return found;
}
void EngineLog::clear() {
  std::error_code ec;
  fs::remove(path_, ec);
}

std::vector<float> cells(const std::vector<int>& values, size_t cell) {
  std::vector<float> out;
  out.reserve(values.size() * cell);
  for (int v : values) out.insert(out.end(), cell, float(v) / 1000.0f);
  return out;
}

std::vector<float> cycle(size_t n, const std::vector<int>& pattern) {
  std::vector<float> out(n);
  // The pattern must not be empty. With n = 4000 and {1, 2}, the last 800 samples are 0.001 again.
  for (size_t i = 0; i < n; ++i) out[i] = float(pattern[(i / 1600) % pattern.size()]) / 1000.0f;
  return out;
}

std::vector<uint8_t> wav_pcm16(const std::vector<float>& s, uint32_t rate, uint16_t channels) {
  std::vector<uint8_t> data;
  for (float v : s) {
    long x = std::lround(double(v) * 32768.0);
    // A sample of 1.0 scales to 32768, which would wrap to -32768 in 16 bits.
    x = std::clamp(x, -32768L, 32767L);
    put16(data, uint16_t(int16_t(x)));
  }
  return wav(1, 16, data, rate, channels);
}

std::vector<uint8_t> wav_float32(const std::vector<float>& s, uint32_t rate, uint16_t channels) {
  std::vector<uint8_t> data;
  for (float v : s) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(data, bits);
  }
  return wav(3, 32, data, rate, channels);
}

}  // namespace tessaran::testing
