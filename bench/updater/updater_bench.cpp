// The updater's check, download and verification of a 100 MB package from the
// local stand-in, against the same work done by the command-line tools: curl
// fetches the manifest and the package, `minisign -V` verifies the file. Both
// run in one process run, alternating (the subject first in odd rounds), against
// the same stand-in and the same files; the medians and their ratio are printed
// (goal: at most 1.2x).
//
//   bench_updater [ROUNDS]   (default 7; needs node, curl and minisign)
#include "fakes/local_service.h"
#include "shell/updater.h"
#include "fakes/updater_fixture.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace tessaran;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kPackageBytes = 100u << 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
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
    auto* release = std::get_if<std::optional<updater::Release>>(&checked);
    if (!release || !*release) return false;
    uint64_t bytes = 0;
    auto error = updater::download_verified(**release, config.public_key, subject_file, [&](const updater::Progress& p) {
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

  std::vector<double> subject_s, reference_s;
  auto timed = [](auto& body, std::vector<double>& into) {
    auto start = Clock::now();
    if (!body()) {
      std::fprintf(stderr, "a run failed\n");
      std::exit(1);
    }
    into.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  };
  subject();  // warm the page cache and the stand-in once for both
  reference();
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      timed(subject, subject_s);
      timed(reference, reference_s);
    } else {
      timed(reference, reference_s);
      timed(subject, subject_s);
    }
  }
  const double s = median(subject_s), r = median(reference_s);
  std::printf("check + download + verify of %zu MB, %d rounds, medians:\n", kPackageBytes >> 20, rounds);
  std::printf("  updater              %8.1f ms\n", s * 1e3);
  std::printf("  curl + minisign -V   %8.1f ms\n", r * 1e3);
  std::printf("  ratio %.2fx (goal at most 1.20x: %s)\n", s / r, s / r <= 1.2 ? "met" : "not met");
  return 0;
}
