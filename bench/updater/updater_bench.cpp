// The updater's check, download and verification of a 100 MB package from the
// local stand-in, against the same work done by the command-line tools: curl
// fetches the manifest and the package, `minisign -V` verifies the file. Both
// run in one process run, alternating (the subject first in odd rounds), against
// the same stand-in and the same files; the medians and their ratio are printed
// (goal: at most 1.2x).
//
//   bench_updater [ROUNDS]   (default 7; needs node, curl and minisign)
//   bench_updater --short    (one round of a 10 MB package: checks that it runs)
#include "../common/figures.h"
#include "fakes/local_service.h"
#include "shell/updater.h"
#include "fakes/updater_fixture.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

namespace {

using namespace tessaran;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
  const bool short_run = argc > 1 && std::string_view(argv[1]) == "--short";
  const int rounds = short_run ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const size_t kPackageBytes = (short_run ? 10u : 100u) << 20;
  setenv("TESSARAN_SOURCE_DIR", TESSARAN_BENCH_SOURCE_DIR, 0);  // the stand-in's folder
  testing::Scratch scratch("bench-updater");
  const fs::path dir = scratch.path / "updates";
  fs::create_directories(dir);

  // A package of random bytes (it is only downloaded and verified), signed with
  // a key made now, and its manifest.
  {
    std::mt19937_64 random(42);
    std::string bytes(kPackageBytes, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    testing::write_text(dir / "package.tar.gz", bytes);
  }
  testing::SigningKey key(scratch.path / "keys", "release");
  const std::string signature = key.sign(dir / "package.tar.gz");
  testing::LocalService service;
  service.post("/__control", {{"updates", {{"dir", dir.string()}}}});
  const std::string base = service.origin() + "/updates";
  testing::write_text(dir / "latest.json",
                      nlohmann::json{{"version", "9.9.9"},
                                     {"platforms",
                                      {{updater::platform_target(),
                                        {{"url", base + "/package.tar.gz"}, {"signature", testing::base64_of(signature)}}}}}}
                          .dump());
  const std::string public_line = [&] {
    std::string text = testing::slurp(key.public_file);
    return text.substr(text.find('\n') + 1, 56);
  }();
  updater::Config config{base + "/latest.json", key.setting(), "1.3.5", updater::platform_target(), "tar.gz"};

  const fs::path subject_file = scratch.path / "subject.tar.gz";
  const fs::path reference_file = scratch.path / "reference.tar.gz";
  auto subject = [&]() -> bool {
    fs::remove(subject_file);
    auto checked = updater::check(config);
    if (!checked || !checked.value()) {
      std::fprintf(stderr, "subject: %s\n", checked ? "no release offered" : checked.error().c_str());
      return false;
    }
    uint64_t bytes = 0;
    auto error = updater::download_verified(*checked.value(), config.public_key, subject_file, [&](const updater::Progress& p) {
      bytes += p.chunk_length;
    });
    if (error) std::fprintf(stderr, "subject: %s\n", error->c_str());
    return !error && bytes == kPackageBytes;
  };
  auto reference = [&]() -> bool {
    fs::remove(reference_file);
    const std::string manifest = (scratch.path / "reference.json").string();
    return testing::run("curl -sS --fail -o '" + manifest + "' '" + base + "/latest.json'") &&
           testing::run("curl -sS --fail -o '" + reference_file.string() + "' '" + base + "/package.tar.gz'") &&
           testing::run("minisign -Vq -P " + public_line + " -m '" + reference_file.string() + "' -x '" +
                        (dir / "package.tar.gz.minisig").string() + "'");
  };

  // Seconds of one run; a failed run ends the benchmark.
  auto timed = [](auto& body) {
    return [&body] {
      auto start = Clock::now();
      if (!body()) {
        std::fprintf(stderr, "a run failed\n");
        std::exit(1);
      }
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
  };
  subject();  // warm the page cache and the stand-in once for both
  reference();
  const auto [s, r] = bench::alternated(rounds, timed(subject), timed(reference));
  std::printf("check + download + verify of %zu MB, %d rounds, medians (%s):\n", kPackageBytes >> 20, rounds,
              bench::load_note().c_str());
  std::printf("  updater              %8.1f ms\n", s * 1e3);
  std::printf("  curl + minisign -V   %8.1f ms\n", r * 1e3);
  std::printf("  ratio %.2fx (goal at most 1.20x: %s)\n", s / r, s / r <= 1.2 ? "met" : "not met");
  return 0;
}
