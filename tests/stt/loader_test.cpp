// The engine loader against the fake engine's variants. CTest runs every case in
// a process of its own: a library the system loaded stays for the process.
#include "stt/sherpa_ffi.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace tessaran;

namespace {

// The build supplies this folder: one subfolder per engine variant, each with its own
// libsherpa-onnx-c-api.so, and `runtime` with the libonnxruntime.so that install() puts beside
// whichever variant is asked for.
const fs::path kOut = FAKE_ENGINE_OUT;

struct ExeDir {
  // The process id keeps cases that run at the same time in separate processes out of each other's
  // folder. An id can come round again, so the constructor clears leftovers first.
  fs::path dir = fs::temp_directory_path() / ("tessaran-loader-" + std::to_string(getpid()));
  ExeDir() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ExeDir() {
    std::error_code ec;
    // The error_code overload is used because an exception leaving a destructor would end the
    // process.
    fs::remove_all(dir, ec);
  }
  // Puts a variant of the fake engine and the fake runtime into `sub`.
  fs::path install(const std::string& sub, const std::string& variant) {
    fs::path libs = dir / sub;
    fs::create_directories(libs);
    // copy_file throws when the target exists, so a test that installs into the same `sub` twice
    // has to remove the folder in between.
    fs::copy_file(kOut / variant / "libsherpa-onnx-c-api.so", libs / "libsherpa-onnx-c-api.so");
    fs::copy_file(kOut / "runtime" / "libonnxruntime.so", libs / "libonnxruntime.so");
    return libs;
  }
};

// Gives comparisons a readable text when a load succeeds unexpectedly, and avoids asking a
// successful outcome for its error.
std::string error_of(const Outcome<const stt::SherpaApi*>& r) { return r ? std::string("<loaded>") : r.error(); }

bool still_loaded(const fs::path& p) {
  // RTLD_NOLOAD yields a handle only if the library is already resident and never loads it. A
  // handle obtained this way still adds a reference, so it must be closed or the probe itself
  // would keep the library in memory.
  void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Each case: an executable's folder of its own, a log capture, the engine beside
// that executable (nothing loads before the first api()).
class SherpaLoader : public ::testing::Test {
 protected:
  // Declaration order matters: `engine` is built from `exe.dir`, and destruction runs backwards,
  // so the engine goes before the log capture and the folder goes last.
  ExeDir exe;
  log::testing::Capture cap;
  stt::EngineLibrary engine{exe.dir};
};

}  // namespace

TEST_F(SherpaLoader, NoFolderFailsAfterTryingTheSystemSearch) {
  std::string err = error_of(engine.api());
  fs::path libs = exe.dir / "_libs";
  EXPECT_TRUE(cap.contains("_libs/ directory NOT found at: " + libs.string(), stt::kFfiTarget));
  EXPECT_TRUE(cap.contains("Dependency not found: " + (libs / "libonnxruntime.so").string()));
  EXPECT_TRUE(cap.contains("Loading sherpa DLL from: " + (libs / "libsherpa-onnx-c-api.so").string()));
  auto fallback = cap.find("_libs/ path failed (");
  // The text in the parentheses is the system's own load error, so the message is checked by its
  // head and its tail, and exactly one such warning may appear.
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].level, log::Level::Warn);
  EXPECT_NE(fallback[0].message.find("), trying system DLL search"), std::string::npos);
  EXPECT_EQ(err.rfind("Failed to load libsherpa-onnx-c-api.so: ", 0), 0u) << err;
  EXPECT_NE(err.find(". Ensure the DLL is bundled with the app."), std::string::npos);
}

TEST_F(SherpaLoader, SecondFolderIsUsedAndReportedAsLibs) {
  // There is no `_libs` folder here, so the search has to reach `libs/linux`. The log line still
  // carries the `_libs/` label, followed by the real path.
  fs::path libs = exe.install("libs/linux", "good");
  auto r = engine.api();
  ASSERT_TRUE(r.ok()) << error_of(r);
  const stt::SherpaApi* api = r.value();
  EXPECT_EQ(api->preloaded.size(), 1u);
  EXPECT_NE(api->SherpaOnnxDestroySpokenLanguageIdentificationResult, nullptr);
  EXPECT_TRUE(cap.contains("_libs/ directory found at: " + libs.string()));
  EXPECT_TRUE(cap.contains(fmt::format("  libsherpa-onnx-c-api.so ({} bytes)",
                                       fs::file_size(libs / "libsherpa-onnx-c-api.so"))));
  EXPECT_TRUE(cap.contains(fmt::format("Pre-loaded dependency: {} ({} bytes)", (libs / "libonnxruntime.so").string(),
                                       fs::file_size(libs / "libonnxruntime.so"))));
  EXPECT_TRUE(cap.contains("sherpa-onnx DLL version: 1.12.25"));
  EXPECT_TRUE(cap.contains("sherpa-onnx git sha1: fakefakefake"));
  EXPECT_TRUE(cap.contains("libsherpa-onnx-c-api.so loaded and verified successfully"));
  EXPECT_FALSE(cap.contains("NOT found"));
}

TEST_F(SherpaLoader, FirstFolderWinsOverTheSecond) {
  fs::path first = exe.install("_libs", "good");
  // The second folder holds an engine that would be refused for its version, so a successful load
  // already shows that it was not the one picked.
  exe.install("libs/linux", "wrong_version");
  auto r = engine.api();
  EXPECT_TRUE(r.ok()) << error_of(r);
  EXPECT_TRUE(cap.contains("_libs/ directory found at: " + first.string()));
  EXPECT_TRUE(cap.contains("Loading sherpa DLL from: " + (first / "libsherpa-onnx-c-api.so").string()));
}

TEST_F(SherpaLoader, WrongVersionFailsUnloadsAndIsRemembered) {
  fs::path libs = exe.install("_libs", "wrong_version");
  const std::string expected =
      "sherpa-onnx DLL version mismatch: DLL is v1.12.24 but app expects v1.12.25. Please reinstall the application.";
  EXPECT_EQ(error_of(engine.api()), expected);
  EXPECT_TRUE(cap.contains(
      "VERSION MISMATCH: DLL is v1.12.24 but FFI bindings expect v1.12.25. This will likely crash!"));
  EXPECT_FALSE(still_loaded(libs / "libsherpa-onnx-c-api.so"));
  // The runtime is loaded ahead of the engine, so a refused engine has to release both; a leftover
  // runtime would stay resident for the process.
  EXPECT_FALSE(still_loaded(libs / "libonnxruntime.so"));

  // A good engine installed later is not looked at again in this process.
  fs::remove_all(libs);
  exe.install("_libs", "good");
  // Emptying the capture makes the next check meaningful: no record at all means the second api()
  // answered from the remembered failure without searching or loading.
  cap.clear();
  EXPECT_EQ(error_of(engine.api()), expected);
  EXPECT_TRUE(cap.records().empty());
  EXPECT_FALSE(still_loaded(libs / "libsherpa-onnx-c-api.so"));
}

TEST_F(SherpaLoader, MissingVersionFunctionWarnsAndLoads) {
  exe.install("_libs", "no_version");
  auto r = engine.api();
  EXPECT_TRUE(r.ok()) << error_of(r);
  auto warn = cap.find("SherpaOnnxGetVersionStr not found \u2014 cannot verify DLL version");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, log::Level::Warn);
}

TEST_F(SherpaLoader, MissingEntryPointFailsTheLoad) {
  fs::path libs = exe.install("_libs", "no_flush");
  std::string err = error_of(engine.api());
  EXPECT_EQ(err.rfind("SherpaOnnxVoiceActivityDetectorFlush not found: ", 0), 0u) << err;
  // The tail comes from the dynamic linker's own message for the failed symbol lookup, which is
  // why it is searched for rather than compared as a whole.
  EXPECT_NE(err.find("undefined symbol: SherpaOnnxVoiceActivityDetectorFlush"), std::string::npos) << err;
  EXPECT_FALSE(still_loaded(libs / "libsherpa-onnx-c-api.so"));
}

TEST_F(SherpaLoader, ConcurrentFirstUsesLoadOnce) {
  exe.install("_libs", "good");
  // Each thread writes its own optional and both are joined before either is read, so the results
  // need no lock. Equal pointers and a single loading line then show that one call loaded and the
  // other shared its result.
  std::optional<Outcome<const stt::SherpaApi*>> a, b;
  std::thread t1([&] { a = engine.api(); });
  std::thread t2([&] { b = engine.api(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a->ok()) << error_of(*a);
  EXPECT_EQ(a->value(), b->value());
  EXPECT_EQ(cap.find("Loading sherpa DLL from: ").size(), 1u);
}
