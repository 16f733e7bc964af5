#include "stt/sherpa_ffi.h"

#include "support/log.h"
#include "support/utf8.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <system_error>
#include <thread>

namespace tessaran::stt {

namespace fs = std::filesystem;

namespace {

constexpr const char* T = kFfiTarget;

// The running executable's folder, or nullopt when it cannot be determined.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::string open_failure() {
  const char* e = dlerror();
  return e ? std::string(e) : std::string("dlopen failed, but system did not report the error");
}

// dlopen by full path or bare name; the description of a failure in `error`.
void* open_library(const std::string& name, std::string* error) {
  dlerror();
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) *error = open_failure();
  return handle;
}

void* find_symbol(void* library, const char* name, std::string* error) {
  dlerror();
  void* sym = dlsym(library, name);
  if (!sym) {
    const char* e = dlerror();
    *error = e ? std::string(e) : std::string("dlsym failed, but system did not report the error");
  }
  return sym;
}


void report_folder(const fs::path& dir) {
  TLOG_INFO(T, "_libs/ directory found at: {}", dir.string());
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    uintmax_t size = it->is_regular_file(sec) ? it->file_size(sec) : 0;
    if (sec) continue;
    TLOG_INFO(T, "  {} ({} bytes)", it->path().filename().string(), size);
  }
}

void close_all(void* library, const std::vector<void*>& preloaded) {
  if (library) dlclose(library);
  for (void* h : preloaded) dlclose(h);
}

std::optional<fs::path> g_exe_dir_override;
bool g_exe_dir_overridden = false;

}  // namespace

bool file_present(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

std::variant<SherpaApi, std::string> load_sherpa_api(const std::optional<fs::path>& exe_dir) {
  SherpaApi api;

  // 1. The libraries folder.
  std::optional<fs::path> libs;
  if (exe_dir) {
    fs::path a = *exe_dir / kLibsDirFirst;
    fs::path b = *exe_dir / kLibsDirSecond;
    libs = file_present(a) ? a : file_present(b) ? b : a;
  }

  // 2. Report it. No search path is changed: every library is opened by full path.
  if (libs) {
    if (file_present(*libs))
      report_folder(*libs);
    else
      TLOG_ERROR(T, "_libs/ directory NOT found at: {}", libs->string());

    // 4. Pre-load the runtime the engine depends on.
    for (const char* name : kPreloadLibraries) {
      fs::path path = *libs / name;
      if (!file_present(path)) {
        TLOG_WARN(T, "Dependency not found: {}", path.string());
        continue;
      }
      std::string error;
      if (void* h = open_library(path.string(), &error)) {
        std::error_code ec;
        uintmax_t size = fs::file_size(path, ec);
        TLOG_INFO(T, "Pre-loaded dependency: {} ({} bytes)", path.string(), ec ? 0 : size);
        api.preloaded.push_back(h);
      } else {
        TLOG_WARN(T, "Failed to pre-load {}: {}", path.string(), error);
      }
    }
  }

  // 5. The engine.
  std::string error;
  if (libs) {
    fs::path full = *libs / kEngineLibrary;
    TLOG_INFO(T, "Loading sherpa DLL from: {}", full.string());
    api.library = open_library(full.string(), &error);
  } else {
    api.library = open_library(kEngineLibrary, &error);
  }
  if (!api.library) {
    TLOG_WARN(T, "_libs/ path failed ({}), trying system DLL search", error);
    api.library = open_library(kEngineLibrary, &error);
    if (!api.library) {
      close_all(nullptr, api.preloaded);
      return fmt::format("Failed to load {}: {}. Ensure the DLL is bundled with the app.", kEngineLibrary, error);
    }
  }

  // 6. Version.
  std::string sym_error;
  auto version_fn = reinterpret_cast<SherpaOnnxGetVersionStrFn>(
      find_symbol(api.library, "SherpaOnnxGetVersionStr", &sym_error));
  if (!version_fn) {
    TLOG_WARN(T, "SherpaOnnxGetVersionStr not found \u2014 cannot verify DLL version");
  } else if (const char* v = version_fn()) {
    std::string version = utf8::lossy(v);
    TLOG_INFO(T, "sherpa-onnx DLL version: {}", version);
    if (version != kRequiredEngineVersion) {
      TLOG_ERROR(T, "VERSION MISMATCH: DLL is v{} but FFI bindings expect v{}. This will likely crash!", version,
                 kRequiredEngineVersion);
      close_all(api.library, api.preloaded);
      return fmt::format(
          "sherpa-onnx DLL version mismatch: DLL is v{} but app expects v{}. Please reinstall the application.",
          version, kRequiredEngineVersion);
    }
  }

  // 7. Build identifier, logged only.
  if (auto sha_fn = reinterpret_cast<SherpaOnnxGetGitSha1Fn>(
          find_symbol(api.library, "SherpaOnnxGetGitSha1", &sym_error))) {
    if (const char* sha = sha_fn(); sha && log::enabled(log::Level::Info, T))
      TLOG_INFO(T, "sherpa-onnx git sha1: {}", utf8::lossy(sha));
  }

  // 8. Entry points, in table order; the first missing one fails the load.
#define SHERPA_ONNX_RESOLVE(name, ret, params)                                               \
  api.name = reinterpret_cast<name##Fn>(find_symbol(api.library, #name, &sym_error));       \
  if (!api.name) {                                                                          \
    close_all(api.library, api.preloaded);                                                  \
    return fmt::format("{} not found: {}", #name, sym_error);                               \
  }
  SHERPA_ONNX_ENTRY_POINTS(SHERPA_ONNX_RESOLVE)
#undef SHERPA_ONNX_RESOLVE

  TLOG_INFO(T, "{} loaded and verified successfully", kEngineLibrary);
  return api;
}

SherpaApiResult sherpa_api() {
  static std::once_flag once;
  static std::variant<SherpaApi, std::string>* cell = nullptr;  // never freed
  std::call_once(once, [] {
    auto dir = g_exe_dir_overridden ? g_exe_dir_override : executable_dir();
    cell = new std::variant<SherpaApi, std::string>(load_sherpa_api(dir));
  });
  if (auto* api = std::get_if<SherpaApi>(cell)) return static_cast<const SherpaApi*>(api);
  return std::get<std::string>(*cell);
}

void testing::override_executable_dir(std::optional<fs::path> dir) {
  g_exe_dir_override = std::move(dir);
  g_exe_dir_overridden = true;
}

int32_t engine_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 2;
  return static_cast<int32_t>(std::min(n, 4u));
}

// ---- wrappers ----

const SherpaOnnxOfflineRecognizer* create_offline_recognizer(const SherpaOnnxOfflineRecognizerConfig* config) {
  auto api = sherpa_api();
  if (auto* err = std::get_if<std::string>(&api)) {
    TLOG_ERROR(T, "Cannot create recognizer: {}", *err);
    return nullptr;
  }
  return std::get<const SherpaApi*>(api)->SherpaOnnxCreateOfflineRecognizer(config);
}

namespace {
const SherpaApi* table() {
  auto api = sherpa_api();
  auto* p = std::get_if<const SherpaApi*>(&api);
  return p ? *p : nullptr;
}
}  // namespace

void destroy_offline_recognizer(const SherpaOnnxOfflineRecognizer* recognizer) {
  if (auto* api = table()) api->SherpaOnnxDestroyOfflineRecognizer(recognizer);
}

const SherpaOnnxOfflineStream* create_offline_stream(const SherpaOnnxOfflineRecognizer* recognizer) {
  auto* api = table();
  return api ? api->SherpaOnnxCreateOfflineStream(recognizer) : nullptr;
}

void accept_waveform_offline(const SherpaOnnxOfflineStream* stream, const float* samples, size_t count) {
  if (auto* api = table())
    api->SherpaOnnxAcceptWaveformOffline(stream, 16000, samples,
                                         static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
}

void decode_offline_stream(const SherpaOnnxOfflineRecognizer* recognizer, const SherpaOnnxOfflineStream* stream) {
  if (auto* api = table()) api->SherpaOnnxDecodeOfflineStream(recognizer, stream);
}

const SherpaOnnxOfflineRecognizerResult* get_offline_stream_result(const SherpaOnnxOfflineStream* stream) {
  auto* api = table();
  return api ? api->SherpaOnnxGetOfflineStreamResult(stream) : nullptr;
}

void destroy_offline_recognizer_result(const SherpaOnnxOfflineRecognizerResult* result) {
  if (auto* api = table()) api->SherpaOnnxDestroyOfflineRecognizerResult(result);
}

void destroy_offline_stream(const SherpaOnnxOfflineStream* stream) {
  if (auto* api = table()) api->SherpaOnnxDestroyOfflineStream(stream);
}

}  // namespace tessaran::stt
