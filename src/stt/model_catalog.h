// The models this program downloads, as data: the speech model's archive and the
// translation models by language. Hosts come from the settings (the paths below
// are relative to them); every other value is fixed here.
#pragma once

#include "stt/sherpa.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tessaran::stt {

struct SpeechModelEntry {
  std::string_view dir_name;
  std::array<std::string_view, 4> files;  // all of them make the model ready
  std::string_view url_setting;           // the archive's address, else the stand-in service
  std::string_view default_path;          // under the stand-in service
};

// The speech model archive under the stand-in service.
inline constexpr const char* kSpeechModelPath =
    "/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01.tar.bz2";

inline constexpr SpeechModelEntry kSpeechModel = {
    kSpeechModelName,
    {kEncoderFile, kDecoderFile, kJoinerFile, kTokensFile},
    "speech_model_url",
    kSpeechModelPath,
};

struct TranslationModelEntry {
  std::string_view language;  // the catalogue key, matched exactly
  std::string_view dir_name;
  std::string_view model_type;
  std::array<std::string_view, 2> files;  // fetched one by one from the base URL
  std::string_view display_name;
  uint32_t approx_size_mb;
  std::string_view default_base_path;  // under the stand-in service
};

// The base URL of every entry is the setting "translation_model_base_url" when given.
inline constexpr std::string_view kTranslationBaseSetting = "translation_model_base_url";
inline constexpr std::array<TranslationModelEntry, 1> kTranslationModels = {{
    {"multilingual", "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17", "offlineSenseVoice",
     {"model.int8.onnx", kTokensFile}, "多言語音声認識モデル (SenseVoice)", 234,
     "/csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main"},
}};

}  // namespace tessaran::stt
