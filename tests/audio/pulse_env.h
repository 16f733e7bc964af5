// Helpers for tests on the private PulseAudio server of scripts/test-env.sh.
#pragma once

#include "audio/wav.h"
#include "audio/signal.h"
#include "platform/process.h"

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaran::audio::testing {

// A child process (argv[0] a path or a name on PATH) with its output on the null
// device, ended (by id) when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    if (auto path = process::find_on_path(argv[0])) argv[0] = path->string();
    if (auto child = process::Child::spawn({.argv = std::move(argv)})) child_ = child.take();
  }
  ~Child() { kill_with(SIGTERM); }
  bool running() const { return child_.pid() > 0; }
  void kill_with(int sig) {
    if (!running()) return;
    ::kill(static_cast<pid_t>(child_.pid()), sig);
    child_.wait();
    child_ = {};
  }

 private:
  process::Child child_;
};

// A mono 16-bit tone file at 48 kHz.
inline void write_tone(const std::filesystem::path& path, double freq, double seconds, double amp = 0.4) {
  auto w = WavWriter::create(path, 48000).take();
  for (float x : sine(freq, 48000, size_t(seconds * 48000), amp)) w->write_sample(int16_t(x * 32767));
  w->finalize();
}

inline Child play(const std::filesystem::path& file, const std::string& device) {
  return Child({"paplay", "--device=" + device, file.string()});
}

// A listener that keeps a source's chain at low latency, as a microphone already in
// use would be: a null sink idles in long blocks and takes a second to speed up.
inline std::unique_ptr<Child> keep_source_warm(const std::string& source) {
  return std::make_unique<Child>(std::vector<std::string>{"parec", "--device=" + source, "--latency-msec=10"});
}

}  // namespace tessaran::audio::testing
