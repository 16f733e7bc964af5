// The speech engine loaded at run time: the entry-point table (loaded once per
// process, the outcome kept for the rest of the run) and the thin wrappers around
// the engine's offline functions.
#pragma once

#include "stt/sherpa_c_api.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaran::stt {

inline constexpr const char* kFfiTarget = "tessaran_desktop_lib::stt::sherpa_ffi::win_dynamic";
inline constexpr const char* kEngineLibrary = "libsherpa-onnx-c-api.so";
inline constexpr const char* kPreloadLibraries[] = {"libonnxruntime.so"};
inline constexpr const char* kLibsDirFirst = "_libs";
inline constexpr const char* kLibsDirSecond = "libs/linux";
inline constexpr const char* kRequiredEngineVersion = "1.12.25";

struct SherpaApi {
  std::vector<void*> preloaded;  // dlopen handles, in load order
#define SHERPA_ONNX_TABLE_FIELD(name, ret, params) name##Fn name = nullptr;
  SHERPA_ONNX_ENTRY_POINTS(SHERPA_ONNX_TABLE_FIELD)
#undef SHERPA_ONNX_TABLE_FIELD
  void* library = nullptr;
};

// The loaded table, or the error text of the failed load.
using SherpaApiResult = std::variant<const SherpaApi*, std::string>;

// The process's table: the first call loads it (concurrent callers wait for that
// load); every later call answers the stored outcome without touching the disk.
SherpaApiResult sherpa_api();

// The one-time load, from the libraries folder beside `exe_dir` (nullopt: no
// folder known, the engine is opened by bare name).
std::variant<SherpaApi, std::string> load_sherpa_api(const std::optional<std::filesystem::path>& exe_dir);

// The engine's offline functions through the table; each does nothing (or gives
// null) when the table failed to load.
const SherpaOnnxOfflineRecognizer* create_offline_recognizer(const SherpaOnnxOfflineRecognizerConfig* config);
void destroy_offline_recognizer(const SherpaOnnxOfflineRecognizer* recognizer);
const SherpaOnnxOfflineStream* create_offline_stream(const SherpaOnnxOfflineRecognizer* recognizer);
void accept_waveform_offline(const SherpaOnnxOfflineStream* stream, const float* samples, size_t count);
void decode_offline_stream(const SherpaOnnxOfflineRecognizer* recognizer, const SherpaOnnxOfflineStream* stream);
const SherpaOnnxOfflineRecognizerResult* get_offline_stream_result(const SherpaOnnxOfflineStream* stream);
void destroy_offline_recognizer_result(const SherpaOnnxOfflineRecognizerResult* result);
void destroy_offline_stream(const SherpaOnnxOfflineStream* stream);

// True when the file system can report the path's metadata.
bool file_present(const std::filesystem::path& p);

// Engine threads of a recogniser: the logical processors, at most 4; 2 when unknown.
int32_t engine_thread_count();

namespace testing {
// Makes the process's table load from this executable folder instead of the
// running executable's. Must be called before the first sherpa_api().
void override_executable_dir(std::optional<std::filesystem::path> dir);
}  // namespace testing

}  // namespace tessaran::stt
