// The speech engine loaded at run time: the entry-point table of an install
// (loaded once, the outcome kept) and the engine's offline decode.
#pragma once

#include "stt/sherpa_c_api.h"
#include "support/outcome.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kFfiTarget = "tessaran_desktop_lib::stt::sherpa_ffi::win_dynamic";
inline constexpr const char* kEngineLibrary = "libsherpa-onnx-c-api.so";
inline constexpr const char* kPreloadLibraries[] = {"libonnxruntime.so"};
inline constexpr const char* kLibsDirFirst = "_libs";
inline constexpr const char* kLibsDirSecond = "libs/linux";
inline constexpr const char* kRequiredEngineVersion = "1.12.25";

struct SherpaApi {
  std::vector<void*> preloaded;  // library handles, in load order
#define SHERPA_ONNX_TABLE_FIELD(name, ret, params) name##Fn name = nullptr;
  SHERPA_ONNX_ENTRY_POINTS(SHERPA_ONNX_TABLE_FIELD)
#undef SHERPA_ONNX_TABLE_FIELD
  void* library = nullptr;
};

// The one-time load, from the libraries folder beside `exe_dir` (nullopt: no
// folder known, the engine is opened by bare name).
Outcome<SherpaApi> load_sherpa_api(const std::optional<std::filesystem::path>& exe_dir);

// The engine of one install: its table is loaded at the first api() call
// (concurrent callers wait for that load) and every later call answers the kept
// outcome without touching the disk. The libraries stay loaded for the rest of
// the process: the engine's own threads may still run code of them.
class EngineLibrary {
 public:
  // The engine in the libraries folder beside `exe_dir`.
  explicit EngineLibrary(std::optional<std::filesystem::path> exe_dir) : exe_dir_(std::move(exe_dir)) {}
  // The engine beside the running executable.
  static std::shared_ptr<EngineLibrary> beside_executable();
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  // The loaded table, or the error text of the failed load.
  Outcome<const SherpaApi*> api();

 private:
  std::optional<std::filesystem::path> exe_dir_;
  std::once_flag once_;
  std::optional<Outcome<SherpaApi>> outcome_;
};

// One offline decode: the trimmed text and the engine's language field (empty when none).
struct OfflineDecode {
  std::optional<std::string> error;
  std::string text;
  std::string lang;
};
// Stream, waveform, decode, result, in one fresh stream.
OfflineDecode decode_offline(const SherpaApi& api, const SherpaOnnxOfflineRecognizer* recognizer,
                             std::span<const float> samples);

// True when the file system can report the path's metadata.
bool file_present(const std::filesystem::path& p);

// Engine threads of a recogniser: the logical processors, at most 4; 2 when unknown.
int32_t engine_thread_count();

}  // namespace tessaran::stt
