/*
 * Loads the speech engine's shared library at run time and wraps one complete offline decode.
 * load_sherpa_api() chooses the libraries folder, opens the dependencies before the engine,
 * compares the version and then resolves the table of entry points. A missing engine, another
 * version or a missing entry point closes what was opened and ends the load. EngineLibrary does
 * this on first use and keeps the outcome, and decode_offline() works with the resulting table and
 * a recogniser that the caller owns.
 */
#include "stt/sherpa_ffi.h"

#include "platform/process.h"
#include "platform/shared_library.h"
#include "support/log.h"
#include "support/utf8.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>

namespace tessaran::stt {

namespace fs = std::filesystem;

namespace {


// Opens by full path or bare name; the description of a failure in `error`.
void* open_library(const std::string& name, std::string* error) {
  auto opened = shared_library::open(name);
  if (!opened) {
    *error = opened.error();
    return nullptr;
  }
  return opened.value();
}

// Like open_library(), writes `error` only on failure; callers go by the returned pointer.
void* find_symbol(void* library, const char* name, std::string* error) {
  auto sym = shared_library::symbol(library, name);
  if (!sym) {
    *error = sym.error();
    return nullptr;
  }
  return sym.value();
}

// For the log only: an error ends the listing or skips an entry and has no effect on the load. A
// subfolder is listed with 0 bytes.
void report_folder(const fs::path& dir) {
  TLOG_INFO(kFfiTarget, "_libs/ directory found at: {}", dir.string());
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    uintmax_t size = it->is_regular_file(sec) ? it->file_size(sec) : 0;
    if (sec) continue;
    TLOG_INFO(kFfiTarget, "  {} ({} bytes)", it->path().filename().string(), size);
  }
}

// The engine is closed before the libraries it depends on.
void close_all(void* library, const std::vector<void*>& preloaded) {
  shared_library::close(library);
  for (void* h : preloaded) shared_library::close(h);
}

}  // namespace

// True when the status query gives no error. The file type is not looked at, so a folder passes
// too, which the search for the libraries folder relies on.
bool file_present(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

Outcome<SherpaApi> load_sherpa_api(const std::optional<fs::path>& exe_dir) {
  SherpaApi api;

  // 1. The libraries folder.
  std::optional<fs::path> libs;
  if (exe_dir) {
    fs::path a = *exe_dir / kLibsDirFirst;
    fs::path b = *exe_dir / kLibsDirSecond;
    // With neither folder present the first stays chosen, so the messages below name a definite
    // place.
    libs = file_present(a) ? a : file_present(b) ? b : a;
  }

  // 2. Report it. No search path is changed: every library is opened by full path.
  if (libs) {
    if (file_present(*libs))
      report_folder(*libs);
    else
      TLOG_ERROR(kFfiTarget, "_libs/ directory NOT found at: {}", libs->string());

    // 4. Pre-load the runtime the engine depends on.
    for (const char* name : kPreloadLibraries) {
      fs::path path = *libs / name;
      if (!file_present(path)) {
        TLOG_WARN(kFfiTarget, "Dependency not found: {}", path.string());
        // Not fatal, like a failed pre-load: whether the engine itself opens decides.
        continue;
      }
      std::string error;
      if (void* h = open_library(path.string(), &error)) {
        std::error_code ec;
        uintmax_t size = fs::file_size(path, ec);
        TLOG_INFO(kFfiTarget, "Pre-loaded dependency: {} ({} bytes)", path.string(), ec ? 0 : size);
        // Kept so that a failed load can close it; after a success it leaves with the returned
        // table.
        api.preloaded.push_back(h);
      } else {
        TLOG_WARN(kFfiTarget, "Failed to pre-load {}: {}", path.string(), error);
      }
    }
  }

  // 5. The engine.
  std::string error;
  if (libs) {
    fs::path full = *libs / kEngineLibrary;
    TLOG_INFO(kFfiTarget, "Loading sherpa DLL from: {}", full.string());
    api.library = open_library(full.string(), &error);
  } else {
    api.library = open_library(kEngineLibrary, &error);
  }
  if (!api.library) {
    TLOG_WARN(kFfiTarget, "_libs/ path failed ({}), trying system DLL search", error);
    // By bare name, so the platform's own search rules apply. A second failure replaces `error`;
    // the first reason is then only in the log.
    api.library = open_library(kEngineLibrary, &error);
    if (!api.library) {
      close_all(nullptr, api.preloaded);
      return Outcome<SherpaApi>::failure(
          fmt::format("Failed to load {}: {}. Ensure the DLL is bundled with the app.", kEngineLibrary, error));
    }
  }

  // 6. Version.
  std::string sym_error;
  // Asked before the table is resolved, so that another engine version is reported as such and not
  // as a missing function.
  auto version_fn = reinterpret_cast<SherpaOnnxGetVersionStrFn>(
      find_symbol(api.library, "SherpaOnnxGetVersionStr", &sym_error));
  if (!version_fn) {
    TLOG_WARN(kFfiTarget, "SherpaOnnxGetVersionStr not found \u2014 cannot verify DLL version");
  } else if (const char* v = version_fn()) {
    std::string version = utf8::lossy(v);
    TLOG_INFO(kFfiTarget, "sherpa-onnx DLL version: {}", version);
    // Compares the exact text, so a difference in the last number is refused as well: the
    // configuration records match one version's layout.
    if (version != kRequiredEngineVersion) {
      TLOG_ERROR(kFfiTarget, "VERSION MISMATCH: DLL is v{} but FFI bindings expect v{}. This will likely crash!",
                 version, kRequiredEngineVersion);
      close_all(api.library, api.preloaded);
      return Outcome<SherpaApi>::failure(fmt::format(
          "sherpa-onnx DLL version mismatch: DLL is v{} but app expects v{}. Please reinstall the application.",
          version, kRequiredEngineVersion));
    }
  }

  // 7. Build identifier, logged only.
  if (auto sha_fn = reinterpret_cast<SherpaOnnxGetGitSha1Fn>(
          find_symbol(api.library, "SherpaOnnxGetGitSha1", &sym_error))) {
    if (const char* sha = sha_fn(); sha && log::enabled(log::Level::Info, kFfiTarget))
      TLOG_INFO(kFfiTarget, "sherpa-onnx git sha1: {}", utf8::lossy(sha));
  }

  // 8. Entry points, in table order; the first missing one fails the load.
#define SHERPA_ONNX_RESOLVE(name, ret, params)                                               \
  api.name = reinterpret_cast<name##Fn>(find_symbol(api.library, #name, &sym_error));       \
  if (!api.name) {                                                                          \
    close_all(api.library, api.preloaded);                                                  \
    return Outcome<SherpaApi>::failure(fmt::format("{} not found: {}", #name, sym_error));  \
  }
  // Becomes one lookup and one check per entry, each able to return from this function. Streaming
  // and voice activity functions are required too, though decode_offline() uses none of them.
  SHERPA_ONNX_ENTRY_POINTS(SHERPA_ONNX_RESOLVE)
#undef SHERPA_ONNX_RESOLVE

  TLOG_INFO(kFfiTarget, "{} loaded and verified successfully", kEngineLibrary);
  return api;
}

std::shared_ptr<EngineLibrary> EngineLibrary::beside_executable() {
  return std::make_shared<EngineLibrary>(process::executable_dir());
}

Outcome<const SherpaApi*> EngineLibrary::api() {
  // A failure is stored as well, so later calls repeat the same error without another try.
  // Concurrent first callers wait for the one load.
  std::call_once(once_, [this] { outcome_.emplace(load_sherpa_api(exe_dir_)); });
  if (!outcome_->ok()) return Outcome<const SherpaApi*>::failure(outcome_->error());
  // Points into this object, so whoever keeps it must keep the EngineLibrary alive, as
  // LocalRecognizer does through its shared_ptr.
  return static_cast<const SherpaApi*>(&outcome_->value());
}

int32_t engine_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  // Zero means the count is unknown. Otherwise at most 4: 1 core gives 1, 8 give 4.
  if (n == 0) return 2;
  return static_cast<int32_t>(std::min(n, 4u));
}

// Uses a fresh stream for each call, so no audio carries over between decodes. It takes no lock;
// LocalRecognizer calls it under its own.
OfflineDecode decode_offline(const SherpaApi& api, const SherpaOnnxOfflineRecognizer* recognizer,
                             std::span<const float> samples) {
  OfflineDecode out;
  const SherpaOnnxOfflineStream* stream = api.SherpaOnnxCreateOfflineStream(recognizer);
  if (!stream) {
    out.error = "Failed to create offline stream";
    return out;
  }
  api.SherpaOnnxAcceptWaveformOffline(stream, 16000, samples.data(),
                                      static_cast<int32_t>(std::min<size_t>(samples.size(), INT32_MAX)));
  api.SherpaOnnxDecodeOfflineStream(recognizer, stream);
  const SherpaOnnxOfflineRecognizerResult* result = api.SherpaOnnxGetOfflineStreamResult(stream);
  // Copied here because the engine frees its texts with the result below. Without a result both
  // texts stay empty and `error` stays unset.
  if (result && result->text) out.text = std::string(utf8::trim(utf8::lossy(result->text)));
  if (result && result->lang) out.lang = utf8::lossy(result->lang);
  if (result) api.SherpaOnnxDestroyOfflineRecognizerResult(result);
  api.SherpaOnnxDestroyOfflineStream(stream);
  return out;
}

}  // namespace tessaran::stt
