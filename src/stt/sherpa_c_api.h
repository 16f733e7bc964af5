// Our declarations of the speech engine's C API, written for engine version
// 1.12.25 exactly. The configuration records are passed by pointer, so member
// order and types follow that version's records, including members we leave zero.
// Handles are opaque; of the results only the members we read are relied on.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Describes the engine's binary interface: handle types, configuration and result records, and one
// macro table of entry points. A caller fills a configuration, creates a recogniser and a stream
// from it, feeds and decodes the stream, then reads a result record; created objects go back
// through the matching Destroy functions. Nested records are embedded by value, so the size of
// each one decides where the members after it lie. The table is expanded here into function
// pointer types and again by load_sherpa_api() to look up the symbols, so a new entry is both
// typed and required at load.
typedef struct SherpaOnnxOfflineRecognizer SherpaOnnxOfflineRecognizer;
typedef struct SherpaOnnxOfflineStream SherpaOnnxOfflineStream;
typedef struct SherpaOnnxOnlineRecognizer SherpaOnnxOnlineRecognizer;
typedef struct SherpaOnnxOnlineStream SherpaOnnxOnlineStream;
typedef struct SherpaOnnxVoiceActivityDetector SherpaOnnxVoiceActivityDetector;
typedef struct SherpaOnnxSpokenLanguageIdentification SherpaOnnxSpokenLanguageIdentification;
// Never built by us: resolved entry points only.
typedef struct SherpaOnnxVadModelConfig SherpaOnnxVadModelConfig;
typedef struct SherpaOnnxSpokenLanguageIdentificationConfig SherpaOnnxSpokenLanguageIdentificationConfig;
// Used through pointers only, for which an incomplete type is enough; sizeof or member access
// would not compile.
typedef struct SherpaOnnxSpeechSegment SherpaOnnxSpeechSegment;
typedef struct SherpaOnnxSpokenLanguageIdentificationResult SherpaOnnxSpokenLanguageIdentificationResult;

// First member of both recogniser configurations, so its 8 bytes come before everything else in
// them. LocalRecognizer::load() sets 16000 and 80, and decode_offline() passes the same 16000
// along with the samples.
typedef struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
} SherpaOnnxFeatureConfig;

// Last member of both recogniser configurations; three pointers, 24 bytes on a 64-bit target. The
// local recogniser leaves them null.
typedef struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
} SherpaOnnxHomophoneReplacerConfig;

// ---- offline recogniser ----

typedef struct SherpaOnnxOfflineTransducerModelConfig {
  // The one model record that LocalRecognizer::load() fills. The three paths point into its
  // ConfigStrings, which it keeps until the recogniser is destroyed. All three have the same type,
  // so the compiler would not notice a swap.
  const char* encoder;
  const char* decoder;
  const char* joiner;
} SherpaOnnxOfflineTransducerModelConfig;

// Holds a single pointer but still takes its place in SherpaOnnxOfflineModelConfig when unused:
// removing it would move `tokens` and everything after it down by 8 bytes on a 64-bit target.
typedef struct SherpaOnnxOfflineParaformerModelConfig {
  const char* model;
} SherpaOnnxOfflineParaformerModelConfig;

typedef struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineNemoEncDecCtcModelConfig;

// On a 64-bit target four pointers and three int32_t make 44 bytes, and alignment rounds that up
// to 48. A further int32_t at the end would fit into the padding without changing the size, so a
// size check alone cannot prove that the members match.
typedef struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
} SherpaOnnxOfflineWhisperModelConfig;

typedef struct SherpaOnnxOfflineTdnnModelConfig {
  const char* model;
} SherpaOnnxOfflineTdnnModelConfig;

// Two pointers and an int32_t are 20 bytes, padded to 24 on a 64-bit target.
typedef struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
} SherpaOnnxOfflineSenseVoiceModelConfig;

// Four pointers, 32 bytes on a 64-bit target with no padding. The uncached decoder comes before
// the cached one; exchanging them would compile and keep the size, yet hand the engine the wrong
// files.
typedef struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
} SherpaOnnxOfflineMoonshineModelConfig;

typedef struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
} SherpaOnnxOfflineFireRedAsrModelConfig;

typedef struct SherpaOnnxOfflineDolphinModelConfig {
  const char* model;
} SherpaOnnxOfflineDolphinModelConfig;

typedef struct SherpaOnnxOfflineZipformerCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineZipformerCtcModelConfig;

// Four pointers and an int32_t take 36 bytes, padded to 40 on a 64-bit target. Source language
// precedes target language, and the compiler cannot tell them apart.
typedef struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
} SherpaOnnxOfflineCanaryModelConfig;

typedef struct SherpaOnnxOfflineWenetCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineWenetCtcModelConfig;

typedef struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineOmnilingualAsrCtcModelConfig;

typedef struct SherpaOnnxOfflineMedAsrCtcModelConfig {
  const char* model;
} SherpaOnnxOfflineMedAsrCtcModelConfig;

// Numbers and pointers alternate here, so the order also fixes the padding. On a 64-bit target the
// six pointers end at 48, the four 4-byte numbers fill 48 to 64, `language` is at 64 and `itn` at
// 72; 4 bytes of padding then put `hotwords` at 80, for 88 bytes in all.
typedef struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
} SherpaOnnxOfflineFunASRNanoModelConfig;

// Holds a slot for every model family at once instead of a union, so unused families must be
// present and zero. On a 64-bit target the five records before `tokens` take 24 + 8 + 8 + 48 + 8 =
// 96 bytes, and the whole record takes 392. A wrong member in any nested record shifts all that
// follow it.
typedef struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineParaformerModelConfig paraformer;
  SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineTdnnModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  // Comes before `provider` here but after it in SherpaOnnxOnlineModelConfig, so the two records
  // cannot share one declaration.
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineDolphinModelConfig dolphin;
  SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
  SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
  SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
} SherpaOnnxOfflineModelConfig;

// A pointer and a float, 12 bytes padded to 16 on a 64-bit target; the padding keeps the pointer
// that follows this record in the recogniser configuration aligned.
typedef struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
} SherpaOnnxOfflineLMConfig;

// The record that LocalRecognizer::load() zeroes, fills and passes to
// SherpaOnnxCreateOfflineRecognizer. On a 64-bit target `model_config` runs from 8 to 400,
// `lm_config` to 416, and the whole record takes 496 bytes. A quick test of a changed declaration
// is to compare such offsets with those of the engine's own record.
typedef struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  // Set to 4 by load(), together with the "modified_beam_search" method above.
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
} SherpaOnnxOfflineRecognizerConfig;

// Allocated and freed by the engine; the members after `event` are not declared.
typedef struct SherpaOnnxOfflineRecognizerResult {
  // May be null as far as decode_offline() is concerned, which checks it and copies the text
  // before it destroys the result.
  const char* text;
  float* timestamps;
  int32_t count;
  const char* tokens;
  const char* const* tokens_arr;
  const char* json;
  // Read by decode_offline() at offset 48 on a 64-bit target. The unread members between `text`
  // and this one therefore have to stay, with their types: `count` takes 4 bytes plus 4 of
  // padding.
  const char* lang;
  const char* emotion;
  const char* event;
} SherpaOnnxOfflineRecognizerResult;

// ---- online (streaming) recogniser ----

typedef struct SherpaOnnxOnlineTransducerModelConfig {
  // Same three members as the offline transducer record, but a separate type, so that one can
  // change without moving members in the other configuration.
  const char* encoder;
  const char* decoder;
  const char* joiner;
} SherpaOnnxOnlineTransducerModelConfig;

// Two paths, where the offline Paraformer record has one; using that record here would shift the
// rest of the model configuration by 8 bytes on a 64-bit target.
typedef struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
} SherpaOnnxOnlineParaformerModelConfig;

typedef struct SherpaOnnxOnlineZipformer2CtcModelConfig {
  const char* model;
} SherpaOnnxOnlineZipformer2CtcModelConfig;

typedef struct SherpaOnnxOnlineNemoCtcModelConfig {
  const char* model;
} SherpaOnnxOnlineNemoCtcModelConfig;

typedef struct SherpaOnnxOnlineToneCtcModelConfig {
  const char* model;
} SherpaOnnxOnlineToneCtcModelConfig;

// The streaming counterpart of SherpaOnnxOfflineModelConfig, with its own member order. On a
// 64-bit target the three records before `tokens` take 24 + 16 + 8 = 48 bytes, and the whole
// record takes 136.
typedef struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
  const char* tokens;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;
  // Four bytes of padding follow on a 64-bit target, which puts `nemo_ctc` at 120.
  int32_t tokens_buf_size;
  // These two model records stand at the end, apart from the other three; moving them up beside
  // those would shift `tokens` and the members after it.
  SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
  SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
} SherpaOnnxOnlineModelConfig;

// A pointer and an int32_t, padded to 16 bytes on a 64-bit target. It lies in the middle of the
// recogniser configuration, so its padding counts there.
typedef struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
} SherpaOnnxOnlineCtcFstDecoderConfig;

// Shares its first member and many names with the offline configuration, but the offsets differ:
// on a 64-bit target `decoding_method` is at 144 here and at 416 there. The whole record takes 272
// bytes.
typedef struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  const char* decoding_method;
  int32_t max_active_paths;
  int32_t enable_endpoint;
  // The three floats follow two int32_t without gaps, from 160 to 172 on a 64-bit target; 4 bytes
  // of padding then bring `hotwords_file` to 176.
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  int32_t hotwords_buf_size;
  SherpaOnnxHomophoneReplacerConfig hr;
} SherpaOnnxOnlineRecognizerConfig;

// Allocated and freed by the engine; only `text` is read.
typedef struct SherpaOnnxOnlineRecognizerResult {
  // As the first member it lies at offset 0, so it can be read whatever follows it. Copying the
  // record by value would copy this pointer only.
  const char* text;
} SherpaOnnxOnlineRecognizerResult;

// ---- entry points ----
// X(name, return type, parameters) for each of the table's functions, in table order.
#define SHERPA_ONNX_ENTRY_POINTS(X)                                                                  \
  X(SherpaOnnxCreateOfflineRecognizer, const SherpaOnnxOfflineRecognizer*,                           \
    (const SherpaOnnxOfflineRecognizerConfig* config))                                               \
  X(SherpaOnnxDestroyOfflineRecognizer, void, (const SherpaOnnxOfflineRecognizer* recognizer))       \
  X(SherpaOnnxCreateOfflineStream, const SherpaOnnxOfflineStream*,                                   \
    (const SherpaOnnxOfflineRecognizer* recognizer))                                                 \
  X(SherpaOnnxDestroyOfflineStream, void, (const SherpaOnnxOfflineStream* stream))                   \
  X(SherpaOnnxAcceptWaveformOffline, void,                                                           \
    (const SherpaOnnxOfflineStream* stream, int32_t sample_rate, const float* samples, int32_t n))   \
  X(SherpaOnnxDecodeOfflineStream, void,                                                             \
    (const SherpaOnnxOfflineRecognizer* recognizer, const SherpaOnnxOfflineStream* stream))          \
  X(SherpaOnnxGetOfflineStreamResult, const SherpaOnnxOfflineRecognizerResult*,                      \
    (const SherpaOnnxOfflineStream* stream))                                                         \
  X(SherpaOnnxDestroyOfflineRecognizerResult, void, (const SherpaOnnxOfflineRecognizerResult* r))    \
  X(SherpaOnnxCreateOnlineRecognizer, const SherpaOnnxOnlineRecognizer*,                             \
    (const SherpaOnnxOnlineRecognizerConfig* config))                                                \
  X(SherpaOnnxDestroyOnlineRecognizer, void, (const SherpaOnnxOnlineRecognizer* recognizer))         \
  X(SherpaOnnxCreateOnlineStream, const SherpaOnnxOnlineStream*,                                     \
    (const SherpaOnnxOnlineRecognizer* recognizer))                                                  \
  X(SherpaOnnxDestroyOnlineStream, void, (const SherpaOnnxOnlineStream* stream))                     \
  X(SherpaOnnxOnlineStreamAcceptWaveform, void,                                                      \
    (const SherpaOnnxOnlineStream* stream, int32_t sample_rate, const float* samples, int32_t n))    \
  X(SherpaOnnxIsOnlineStreamReady, int32_t,                                                          \
    (const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream))            \
  X(SherpaOnnxDecodeOnlineStream, void,                                                              \
    (const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream))            \
  X(SherpaOnnxGetOnlineStreamResult, const SherpaOnnxOnlineRecognizerResult*,                        \
    (const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream))            \
  X(SherpaOnnxDestroyOnlineRecognizerResult, void, (const SherpaOnnxOnlineRecognizerResult* r))      \
  X(SherpaOnnxOnlineStreamReset, void,                                                               \
    (const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream))            \
  X(SherpaOnnxOnlineStreamInputFinished, void, (const SherpaOnnxOnlineStream* stream))               \
  X(SherpaOnnxCreateVoiceActivityDetector, const SherpaOnnxVoiceActivityDetector*,                   \
    (const SherpaOnnxVadModelConfig* config, float buffer_size_in_seconds))                          \
  X(SherpaOnnxDestroyVoiceActivityDetector, void, (const SherpaOnnxVoiceActivityDetector* p))        \
  X(SherpaOnnxVoiceActivityDetectorAcceptWaveform, void,                                             \
    (const SherpaOnnxVoiceActivityDetector* p, const float* samples, int32_t n))                     \
  X(SherpaOnnxVoiceActivityDetectorDetected, int32_t, (const SherpaOnnxVoiceActivityDetector* p))    \
  X(SherpaOnnxVoiceActivityDetectorEmpty, int32_t, (const SherpaOnnxVoiceActivityDetector* p))       \
  X(SherpaOnnxVoiceActivityDetectorFront, const SherpaOnnxSpeechSegment*,                            \
    (const SherpaOnnxVoiceActivityDetector* p))                                                      \
  X(SherpaOnnxVoiceActivityDetectorPop, void, (const SherpaOnnxVoiceActivityDetector* p))            \
  X(SherpaOnnxVoiceActivityDetectorReset, void, (const SherpaOnnxVoiceActivityDetector* p))          \
  X(SherpaOnnxVoiceActivityDetectorFlush, void, (const SherpaOnnxVoiceActivityDetector* p))          \
  X(SherpaOnnxDestroySpeechSegment, void, (const SherpaOnnxSpeechSegment* p))                        \
  X(SherpaOnnxCreateSpokenLanguageIdentification, const SherpaOnnxSpokenLanguageIdentification*,     \
    (const SherpaOnnxSpokenLanguageIdentificationConfig* config))                                    \
  X(SherpaOnnxDestroySpokenLanguageIdentification, void,                                             \
    (const SherpaOnnxSpokenLanguageIdentification* slid))                                            \
  X(SherpaOnnxSpokenLanguageIdentificationCreateOfflineStream, const SherpaOnnxOfflineStream*,       \
    (const SherpaOnnxSpokenLanguageIdentification* slid))                                            \
  X(SherpaOnnxSpokenLanguageIdentificationCompute, const SherpaOnnxSpokenLanguageIdentificationResult*, \
    (const SherpaOnnxSpokenLanguageIdentification* slid, const SherpaOnnxOfflineStream* s))          \
  X(SherpaOnnxDestroySpokenLanguageIdentificationResult, void,                                       \
    (const SherpaOnnxSpokenLanguageIdentificationResult* r))

// Kept out of the table: a missing table entry fails the load, while load_sherpa_api() carries on
// without either of these two.
typedef const char* (*SherpaOnnxGetVersionStrFn)(void);
typedef const char* (*SherpaOnnxGetGitSha1Fn)(void);

// Pastes `Fn` to the name, so SherpaOnnxDestroyOfflineStream yields `typedef
// void(*SherpaOnnxDestroyOfflineStreamFn)(const SherpaOnnxOfflineStream* stream);`. Inside the
// extern "C" block the pointer types get C language linkage in C++.
#define SHERPA_ONNX_DECLARE_FN_TYPE(name, ret, params) typedef ret(*name##Fn) params;
SHERPA_ONNX_ENTRY_POINTS(SHERPA_ONNX_DECLARE_FN_TYPE)
#undef SHERPA_ONNX_DECLARE_FN_TYPE

#ifdef __cplusplus
}
#endif
