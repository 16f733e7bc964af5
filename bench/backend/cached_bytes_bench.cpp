// The cached-bytes answer of a one-hour recording (115,200,044 bytes): time and
// peak memory of each variant, each turn in a fresh child process, subject and
// reference in alternated turns (medians of the times, the highest peak).
// - `get_cached_audio_bytes` through the registry (file read, serialisation,
//   the answer handed on) against the same file read with one read() and
//   written by a plain std::to_chars loop into a reserved string;
// - the serialisation alone against that loop alone.
// Peak memory is the child's peak resident size (VmHWM) less its size before.
//   bench_backend [--short]   (--short: one round, which checks that it runs)
#include "../common/figures.h"
#include "audio/cache.h"
#include "commands/registry.h"
#include "fakes/command_harness.h"
#include "fakes/fake_app.h"
#include "state.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tessaran;
namespace fs = std::filesystem;

constexpr size_t kBytes = 115'200'044;
constexpr const char* kSession = "hour";

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::vector<uint8_t> b(fs::file_size(p));
  const int fd = ::open(p.c_str(), O_RDONLY);
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = ::read(fd, b.data() + got, b.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  return b;
}

std::string to_chars_loop(const std::vector<uint8_t>& b) {
  std::string out;
  out.reserve(b.size() * 4 + 2);
  out.push_back('[');
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out.push_back(',');
    const auto r = std::to_chars(buf, buf + sizeof buf, b[i]);
    out.append(buf, size_t(r.ptr - buf));
  }
  out.push_back(']');
  return out;
}

std::string through_registry(const fs::path& dir) {
  auto state = AppState::create_with(BackendConfig{}, AudioCache{dir});
  auto r = testing::call_command(testing::table_of<register_cache_commands>(), "get_cached_audio_bytes", R"({"sessionId":"hour"})", state,
                                 std::make_shared<testing::FakeApp>(), std::chrono::seconds(600));
  if (!r.ok) std::fprintf(stderr, "command failed: %s\n", r.body.c_str());
  return std::move(r.body);
}

struct Measure {
  double seconds = 0;
  double peak_mib = 0;
  size_t size = 0;
};

// Runs `prepare` (not measured) and then the work it returns in a child process.
template <class Prepare>
Measure in_child(const Prepare& prepare) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto work = prepare();
    const long before = status_kib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    const std::string text = work();
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peak_mib = double(status_kib("VmHWM:") - before) / 1024.0;
    m.size = text.size();
    (void)!::write(fds[1], &m, sizeof m);
    ::_exit(0);
  }
  ::close(fds[1]);
  Measure m;
  if (::read(fds[0], &m, sizeof m) != sizeof m) m = {};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return m;
}

void line(const char* name, const Measure& m) {
  std::printf("%-40s %8.3f s %9.1f MiB peak  (%zu bytes of text)\n", name, m.seconds, m.peak_mib, m.size);
}

void ratio(const char* what, const Measure& s, const Measure& r, double goal) {
  const double x = s.seconds / r.seconds;
  std::printf("%-40s %.2fx time", what, x);
  if (goal > 0) std::printf(" (goal at most %.2fx: %s)", goal, x <= goal ? "met" : "not met");
  std::printf(", %.2fx memory\n", s.peak_mib / r.peak_mib);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_run = argc > 1 && std::string_view(argv[1]) == "--short";  // one round: checks that it runs
  const fs::path dir = fs::temp_directory_path() / ("cached-bytes-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / (std::string(kSession) + ".wav");
  {
    std::ofstream out(file, std::ios::binary);
    std::minstd_rand r(7);
    std::vector<char> chunk(1 << 20);
    for (size_t left = kBytes; left > 0;) {
      const size_t n = std::min(left, chunk.size());
      for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(r());
      out.write(chunk.data(), std::streamsize(n));
      left -= n;
    }
  }

  // Subject and reference take turns, the subject first in every other round.
  const int rounds = short_run ? 1 : 5;
  const auto alternated = [&](const auto& subject, const auto& reference) {
    std::vector<Measure> turns[2];
    for (int i = 0; i < rounds; ++i)
      for (int k = 0; k < 2; ++k) {
        const int which = (i + k) % 2;  // 0: subject
        turns[which].push_back(in_child([&] {
          if (which == 0) return std::function<std::string()>(subject());
          return std::function<std::string()>(reference());
        }));
      }
    std::pair<Measure, Measure> out;
    for (int which = 0; which < 2; ++which) {
      Measure& m = which == 0 ? out.first : out.second;
      std::vector<double> seconds;
      for (const Measure& t : turns[which]) {
        seconds.push_back(t.seconds);
        m.peak_mib = std::max(m.peak_mib, t.peak_mib);
        m.size = t.size;
      }
      m.seconds = bench::median(seconds);
    }
    return out;
  };
  const auto [command, plain] = alternated([&] { return [&] { return through_registry(dir); }; },
                                           [&] { return [&] { return to_chars_loop(read_file(file)); }; });
  const auto [serialise, loop] = alternated(
      [&] { return [bytes = read_file(file)] { return bytes_to_json_array(bytes); }; },
      [&] { return [bytes = read_file(file)] { return to_chars_loop(bytes); }; });
  fs::remove_all(dir);

  line("get_cached_audio_bytes (registry)", command);
  line("reference: read() + to_chars loop", plain);
  line("bytes_to_json_array (bytes in memory)", serialise);
  line("reference: to_chars loop (in memory)", loop);
  ratio("command / reference", command, plain, 1.2);
  ratio("serialisation / loop", serialise, loop, 0);
  std::printf("command peak %.1f MiB (goal at most 1024 MiB: %s); medians of %d alternated turns, %s\n",
              command.peak_mib, command.peak_mib <= 1024 ? "met" : "not met", rounds, bench::load_note().c_str());
  return command.size == plain.size && serialise.size == loop.size ? 0 : 1;
}
