// A PulseAudio server of the test's own, set up as scripts/test-env.sh sets up the
// shared one: "micsink" feeds the virtual microphone "vmic" (the default source),
// "sysout" is the speakers (the default sink). No sound of another test reaches it,
// and its sound reaches no other test, so tests that play into it run side by side.
#pragma once

#include "../fakes/eventually.h"
#include "child_process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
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
