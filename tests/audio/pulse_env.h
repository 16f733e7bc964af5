// Helpers for tests on the private PulseAudio server of scripts/test-env.sh.
#pragma once

#include "audio/wav.h"
#include "audio/signal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tessaran::audio::testing {

// A child process, ended (by id) when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv, bool quiet = false) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { kill_with(SIGTERM); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() const { return pid_ > 0; }
  void kill_with(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int st;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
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
  return std::make_unique<Child>(std::vector<std::string>{"parec", "--device=" + source, "--latency-msec=10"}, true);
}

}  // namespace tessaran::audio::testing
