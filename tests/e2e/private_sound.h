// A PulseAudio server of the test's own, set up as scripts/test-env.sh sets up the
// shared one: "micsink" feeds the virtual microphone "vmic" (the default source),
// "sysout" is the speakers (the default sink). No sound of another test reaches it,
// and its sound reaches no other test, so tests that play into it run side by side.
// What the speakers play is heard at their monitor (SpeakerMonitor).
#pragma once

#include "../fakes/eventually.h"
#include "child_process.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaran::testing {

class PrivateSoundServer {
 public:
  // The server's socket and its log (pulse.log) go into `folder`; `home` is its HOME.
  PrivateSoundServer(const std::filesystem::path& folder, const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    address_ = "unix:" + (folder / "native").string();
    log_ = folder / "pulse.log";
    server_.emplace(std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit",
                                             "--use-pid-file=no", "--log-target=stderr",
                                             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (folder / "native").string(),
                                             "--load=module-null-sink sink_name=sysout rate=48000 channels=2",
                                             "--load=module-null-sink sink_name=micsink rate=48000 channels=1",
                                             "--load=module-remap-source source_name=vmic master=micsink.monitor",
                                             "--load=module-always-sink"},
                    ChildProcess::Env{{"XDG_RUNTIME_DIR", folder.string()},
                                      {"HOME", home.string()},
                                      // not on the session bus, where the shared server holds its name
                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaran-test-bus"}},
                    log_);
    const std::string pactl = "pactl --server=" + address_ + " ";
    ready_ = eventually([&] { return std::system((pactl + "info >/dev/null 2>&1").c_str()) == 0; }, std::chrono::seconds(20)) &&
             std::system((pactl + "set-default-sink sysout && " + pactl + "set-default-source vmic").c_str()) == 0;
  }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }  // for PULSE_SERVER and --server
  const std::filesystem::path& log() const { return log_; }

 private:
  std::optional<ChildProcess> server_;
  std::string address_;
  std::filesystem::path log_;
  bool ready_ = false;
};

// What the speakers of a private sound server play, heard at their monitor
// ("sysout.monitor") in blocks of 10 ms, each with the time it arrived.
class SpeakerMonitor {
 public:
  using Clock = std::chrono::steady_clock;

  // The raw samples (16 kHz mono, 16 bit) go to `file`, read back as they grow.
  SpeakerMonitor(const PrivateSoundServer& server, const std::filesystem::path& file) : server_(server.address()) {
    recorder_.emplace(std::vector<std::string>{"parec", "--server=" + server.address(), "--device=sysout.monitor", "--raw",
                                               "--format=s16le", "--rate=16000", "--channels=1", "--latency-msec=10",
                                               file.string()});
    reader_ = std::thread([this, file] {
      std::ifstream in;
      std::vector<char> block(kBlockBytes);
      size_t have = 0;
      while (!done_) {
        if (!in.is_open()) in.open(file, std::ios::binary);
        if (in.is_open()) {
          in.clear();
          in.read(block.data() + have, std::streamsize(kBlockBytes - have));
          have += size_t(in.gcount());
        }
        if (have < kBlockBytes) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        double sum = 0;
        for (size_t i = 0; i + 1 < kBlockBytes; i += 2) {
          const int16_t s = int16_t(uint8_t(block[i]) | (uint8_t(block[i + 1]) << 8));
          sum += double(s) * s;
        }
        std::lock_guard lock(mutex_);
        blocks_.push_back({Clock::now(), std::sqrt(sum / (kBlockBytes / 2)) / 32768.0});
        have = 0;
      }
    });
  }
  ~SpeakerMonitor() {
    done_ = true;
    reader_.join();
  }
  SpeakerMonitor(const SpeakerMonitor&) = delete;
  SpeakerMonitor& operator=(const SpeakerMonitor&) = delete;

  // Whether blocks arrive and the speakers play what they get at once: an idle null
  // sink renders up to 2 s of silence ahead, and a stream started before that has been
  // played out is heard only after it; the monitor's short latency brings that down.
  bool hearing() {
    {
      std::lock_guard lock(mutex_);
      if (blocks_.size() < 10) return false;
    }
    std::FILE* out = ::popen(("pactl --server=" + server_ + " list sinks 2>/dev/null").c_str(), "r");
    if (!out) return false;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
    ::pclose(out);
    const auto sink = text.find("Name: sysout\n");
    const auto at = text.find("Latency: ", sink);
    return sink != std::string::npos && at != std::string::npos && std::stol(text.substr(at + 9)) < 50'000;
  }
  // Whether the speakers played nothing for the last `span`.
  bool silent_for(std::chrono::milliseconds span) {
    std::lock_guard lock(mutex_);
    const auto since = Clock::now() - span;
    if (blocks_.empty() || blocks_.front().at > since) return false;
    for (auto b = blocks_.rbegin(); b != blocks_.rend() && b->at >= since; ++b)
      if (b->rms >= kSilence) return false;
    return true;
  }
  // The arrival of the first block after `since` whose RMS (of full scale) is at least
  // `level`, waiting at most `limit` for one.
  std::optional<Clock::time_point> first_sound(Clock::time_point since, double level, std::chrono::seconds limit) {
    std::optional<Clock::time_point> heard;
    eventually([&] {
      std::lock_guard lock(mutex_);
      for (auto& b : blocks_)
        if (b.at >= since && b.rms >= level) {
          heard = b.at;
          return true;
        }
      return false;
    }, limit, std::chrono::milliseconds(10));
    return heard;
  }

 private:
  static constexpr size_t kBlockBytes = 320;  // 10 ms
  static constexpr double kSilence = 0.001;     // RMS of full scale
  std::string server_;
  struct Block {
    Clock::time_point at;
    double rms;
  };
  std::optional<ChildProcess> recorder_;
  std::thread reader_;
  std::atomic<bool> done_ = false;
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

// Writes a 48 kHz tone file with sox (`wave`: "square" or "sine"); false when sox fails.
inline bool make_tone(const std::filesystem::path& file, double seconds, const char* wave, int freq) {
  return std::system(("sox -n -r 48000 -c 1 -b 16 '" + file.string() + "' synth " + std::to_string(seconds) + " " + wave +
                      " " + std::to_string(freq) + " vol 0.4")
                         .c_str()) == 0;
}

// The two square waves of a recorded meeting, which the synthetic speech model hears:
// mic.wav (440 Hz) and speakers.wav (660 Hz) in `folder`.
inline bool make_meeting_tones(const std::filesystem::path& folder, double seconds) {
  return make_tone(folder / "mic.wav", seconds, "square", 440) && make_tone(folder / "speakers.wav", seconds, "square", 660);
}

}  // namespace tessaran::testing
