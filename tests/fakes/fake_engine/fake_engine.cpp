// A stand-in for the speech engine library, built from our own declarations.
// Recognition is deterministic: the audio is cut into cells of 1,600 samples and
// each cell's mean, in thousandths, picks one piece of text (see piece_for). Every
// configuration field it is given and every call is appended to the file named by
// FAKE_ENGINE_LOG.
#include "stt/sherpa_c_api.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#ifndef FAKE_ENGINE_VERSION
// A build may define another version to see how the program treats it; SherpaOnnxGetVersionStr
// returns this text.
#define FAKE_ENGINE_VERSION "1.12.25"
#endif

// C linkage keeps the names unmangled, so they can be looked up by name in the loaded library; the
// attribute exports them even in a build that hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Our declarations of every entry point: a definition below that differs from
// them does not compile.
#define FAKE_ENGINE_DECLARE(name, ret, params) EXPORT ret name params;
// Functions with C linkage cannot be overloaded, so a definition with other parameters conflicts
// with its declaration instead of becoming a second function.
SHERPA_ONNX_ENTRY_POINTS(FAKE_ENGINE_DECLARE)
#undef FAKE_ENGINE_DECLARE
static_assert(std::is_same_v<decltype(&SherpaOnnxCreateOfflineRecognizer), SherpaOnnxCreateOfflineRecognizerFn>);

namespace {

void log_line(const std::string& line) {
  // Read anew for each line, so a test can change or remove the log path while the library stays
  // loaded.
  const char* path = std::getenv("FAKE_ENGINE_LOG");
  if (!path) return;
  // Opened and closed for each line, so a reader finds complete lines while the process still
  // runs. A file that cannot be opened drops the line without an error.
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Keeps a null pointer apart from an empty string: the first is logged as null without quotes, the
// second as two quotes. Quotes inside the text are not escaped.
std::string str(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }
std::string num(double v) {
  char b[64];
  // %g gives six significant digits and no trailing zeros: 16000 stays 16000, 0.5 stays 0.5, and
  // 1234567 becomes 1.23457e+06.
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// The text of one cell, by its mean in thousandths.
std::string piece_for(long v, std::string* lang) {
  static const char* kana[] = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ"};
  static const char* tags[] = {"<|ja|>", "<|en|>", "<|zh|>", "<|ko|>", "<|yue|>", "<|xx|>"};
  // A silent cell adds no text, so it can pad the audio without changing the result.
  if (v == 0) return "";
  // 1 gives a, 3 gives c and 26 gives z.
  if (v >= 1 && v <= 26) return std::string(1, char('a' + v - 1));
  // Capitals follow directly: 27 gives A and 52 gives Z.
  if (v >= 27 && v <= 52) return std::string(1, char('A' + v - 27));
  if (v >= 101 && v <= 110) return kana[v - 101];
  // These tags become part of the text itself: 202 puts <|en|> into it.
  if (v >= 201 && v <= 206) return tags[v - 201];
  // The same six tags, but written to `lang`: 305 reports <|yue|> and adds no text. With several
  // such cells the last one wins.
  if (v >= 301 && v <= 306) {  // the language beside the text, as the engine reports it
    *lang = tags[v - 301];
    return "";
  }
  if (v == 400) return " ";
  // Negative means and the gaps between the ranges, such as 53 to 100, end here, so a wrong sample
  // value shows up in the text.
  return "?";
}

// Works on the whole audio at each call and keeps nothing between calls. Without samples the text
// is empty and `lang` stays as the caller set it.
std::string recognise(const std::vector<float>& samples, std::string* lang) {
  std::string text;
  for (size_t start = 0; start < samples.size(); start += 1600) {
    // The last cell may be short and is averaged over its own length: 4000 samples make cells of
    // 1600, 1600 and 800. The loop condition guarantees at least one sample, so the division below
    // is never by zero.
    size_t end = std::min(samples.size(), start + 1600);
    double sum = 0;
    for (size_t i = start; i < end; ++i) sum += samples[i];
    // Rounding absorbs the float error: a cell filled with 0.003 has a mean of about 3 thousandths
    // and gives c.
    text += piece_for(std::lround(sum / double(end - start) * 1000.0), lang);
  }
  return text;
}

// What a recogniser handle of either API really points to. The public handle types serve for casts
// alone, so creation and destruction must both go through this type.
struct Recognizer {
  bool online;
};
// What a stream handle of either API points to. Samples pile up until the stream is destroyed, and
// the two flags go from false to true once and are not set back.
struct Stream {
  std::vector<float> samples;
  bool finished = false;
  bool decoded = false;
};

void dump_feat(const char* p, const SherpaOnnxFeatureConfig& f) {
  log_line(std::string(p) + ".feat_config.sample_rate=" + num(f.sample_rate));
  log_line(std::string(p) + ".feat_config.feature_dim=" + num(f.feature_dim));
}
void dump_hr(const char* p, const SherpaOnnxHomophoneReplacerConfig& h) {
  log_line(std::string(p) + ".hr.dict_dir=" + str(h.dict_dir));
  log_line(std::string(p) + ".hr.lexicon=" + str(h.lexicon));
  log_line(std::string(p) + ".hr.rule_fsts=" + str(h.rule_fsts));
}

// The members both recogniser configurations have.
template <class Config>
void dump_shared(const char* prefix, const Config& c) {
  // Builds one log line, such as offline.model_config.num_threads=2. The prefix tells the two
  // configurations apart, since the names below are the same for both.
  const auto field = [&](const char* name, const std::string& v) { log_line(std::string(prefix) + "." + name + "=" + v); };
  dump_feat(prefix, c.feat_config);
  // The two model configurations are different types; the template relies on their members having
  // the same names, and a missing one stops the build.
  const auto& m = c.model_config;
  field("model_config.transducer.encoder", str(m.transducer.encoder));
  field("model_config.transducer.decoder", str(m.transducer.decoder));
  field("model_config.transducer.joiner", str(m.transducer.joiner));
  field("model_config.nemo_ctc.model", str(m.nemo_ctc.model));
  field("model_config.tokens", str(m.tokens));
  field("model_config.num_threads", num(m.num_threads));
  field("model_config.debug", num(m.debug));
  field("model_config.provider", str(m.provider));
  field("model_config.model_type", str(m.model_type));
  field("model_config.modeling_unit", str(m.modeling_unit));
  field("model_config.bpe_vocab", str(m.bpe_vocab));
  field("decoding_method", str(c.decoding_method));
  field("max_active_paths", num(c.max_active_paths));
  field("hotwords_file", str(c.hotwords_file));
  field("hotwords_score", num(c.hotwords_score));
  field("rule_fsts", str(c.rule_fsts));
  field("rule_fars", str(c.rule_fars));
  field("blank_penalty", num(c.blank_penalty));
  dump_hr(prefix, c.hr);
}

// Lets a test make creation fail through an ordinary input: a tokens file that begins with the
// four bytes "fail". A null path or a file that cannot be opened does not count as failure, so
// recognisers can be created without real model files.
bool tokens_say_fail(const char* tokens) {
  if (!tokens) return false;
  FILE* f = std::fopen(tokens, "r");
  if (!f) return false;
  char b[5] = {0};
  size_t n = std::fread(b, 1, 4, f);
  std::fclose(f);
  // A file shorter than four bytes gives a smaller n and so false. Longer words such as "failure"
  // match, while "Fail" does not.
  return n == 4 && std::memcmp(b, "fail", 4) == 0;
}

// The calls the offline and the online API have alike, over the same objects.
Stream* stream_of(const void* s) { return const_cast<Stream*>(static_cast<const Stream*>(s)); }

void destroy_recognizer(const void* r, const char* call) {
  log_line(std::string("call ") + call);
  // The cast back is needed for a correct delete: the object was created as a Recognizer, not as
  // the handle's type.
  delete static_cast<const Recognizer*>(r);
}
template <class Handle>
const Handle* create_stream(const char* call) {
  log_line(std::string("call ") + call);
  // Handle picks the pointer type the caller sees; the object is the same Stream for both APIs.
  // The caller owns it until the matching destroy call.
  return reinterpret_cast<const Handle*>(new Stream());
}
void destroy_stream(const void* s, const char* call) {
  log_line(std::string("call ") + call);
  delete static_cast<const Stream*>(s);
}
void accept_waveform(const void* s, const char* call, int32_t rate, const float* samples, int32_t n) {
  // The rate is logged and otherwise ignored: nothing is resampled, so cells are counted in
  // samples as they arrive.
  log_line(std::string("call ") + call + " rate=" + num(rate) + " n=" + num(n));
  auto* st = stream_of(s);
  // Copies the samples, so the caller may reuse its buffer at once. Cells span calls: two calls of
  // 800 samples make one cell.
  st->samples.insert(st->samples.end(), samples, samples + n);
}
void decode_stream(const void* s, const char* call) {
  log_line(std::string("call ") + call);
  // Sets a mark and computes nothing; the text is worked out when a result is asked for. For an
  // online stream the mark ends its readiness.
  stream_of(s)->decoded = true;
}

}  // namespace

// #field turns the member path into the log key as it is spelled, so the name in the log follows
// the argument. The value has to be a string already, hence str() and num() at each use.
#define F(field, v) log_line(std::string("offline.") + #field + "=" + v)
EXPORT const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* c) {
  log_line("call CreateOfflineRecognizer");
  // The shared members are logged first, then those of the offline API, so a test sees the entire
  // configuration before the outcome is decided. `c` must not be null.
  dump_shared("offline", *c);
  const auto& m = c->model_config;
  F(model_config.paraformer.model, str(m.paraformer.model));
  F(model_config.whisper.encoder, str(m.whisper.encoder));
  F(model_config.whisper.decoder, str(m.whisper.decoder));
  F(model_config.whisper.language, str(m.whisper.language));
  F(model_config.whisper.task, str(m.whisper.task));
  F(model_config.whisper.tail_paddings, num(m.whisper.tail_paddings));
  F(model_config.whisper.enable_token_timestamps, num(m.whisper.enable_token_timestamps));
  F(model_config.whisper.enable_segment_timestamps, num(m.whisper.enable_segment_timestamps));
  F(model_config.tdnn.model, str(m.tdnn.model));
  F(model_config.telespeech_ctc, str(m.telespeech_ctc));
  F(model_config.sense_voice.model, str(m.sense_voice.model));
  F(model_config.sense_voice.language, str(m.sense_voice.language));
  F(model_config.sense_voice.use_itn, num(m.sense_voice.use_itn));
  F(model_config.moonshine.preprocessor, str(m.moonshine.preprocessor));
  F(model_config.moonshine.encoder, str(m.moonshine.encoder));
  F(model_config.moonshine.uncached_decoder, str(m.moonshine.uncached_decoder));
  F(model_config.moonshine.cached_decoder, str(m.moonshine.cached_decoder));
  F(model_config.fire_red_asr.encoder, str(m.fire_red_asr.encoder));
  F(model_config.fire_red_asr.decoder, str(m.fire_red_asr.decoder));
  F(model_config.dolphin.model, str(m.dolphin.model));
  F(model_config.zipformer_ctc.model, str(m.zipformer_ctc.model));
  F(model_config.canary.encoder, str(m.canary.encoder));
  F(model_config.canary.decoder, str(m.canary.decoder));
  F(model_config.canary.src_lang, str(m.canary.src_lang));
  F(model_config.canary.tgt_lang, str(m.canary.tgt_lang));
  F(model_config.canary.use_pnc, num(m.canary.use_pnc));
  F(model_config.wenet_ctc.model, str(m.wenet_ctc.model));
  F(model_config.omnilingual.model, str(m.omnilingual.model));
  F(model_config.medasr.model, str(m.medasr.model));
  F(model_config.funasr_nano.encoder_adaptor, str(m.funasr_nano.encoder_adaptor));
  F(model_config.funasr_nano.llm, str(m.funasr_nano.llm));
  F(model_config.funasr_nano.embedding, str(m.funasr_nano.embedding));
  F(model_config.funasr_nano.tokenizer, str(m.funasr_nano.tokenizer));
  F(model_config.funasr_nano.system_prompt, str(m.funasr_nano.system_prompt));
  F(model_config.funasr_nano.user_prompt, str(m.funasr_nano.user_prompt));
  F(model_config.funasr_nano.max_new_tokens, num(m.funasr_nano.max_new_tokens));
  F(model_config.funasr_nano.temperature, num(m.funasr_nano.temperature));
  F(model_config.funasr_nano.top_p, num(m.funasr_nano.top_p));
  F(model_config.funasr_nano.seed, num(m.funasr_nano.seed));
  F(model_config.funasr_nano.language, str(m.funasr_nano.language));
  F(model_config.funasr_nano.itn, num(m.funasr_nano.itn));
  F(model_config.funasr_nano.hotwords, str(m.funasr_nano.hotwords));
  F(lm_config.model, str(c->lm_config.model));
  F(lm_config.scale, num(c->lm_config.scale));
  // Checked after the logging, so the configuration of a failed creation is still in the log. The
  // caller gets null and has nothing to destroy.
  if (tokens_say_fail(m.tokens)) return nullptr;
  return reinterpret_cast<const SherpaOnnxOfflineRecognizer*>(new Recognizer{false});
}
#undef F

// The calls both APIs have, each offline form beside its online one.
EXPORT void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* r) {
  destroy_recognizer(r, "DestroyOfflineRecognizer");
}
EXPORT void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* r) {
  destroy_recognizer(r, "DestroyOnlineRecognizer");
}
EXPORT const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer*) {
  // The recogniser argument is unused: a stream holds no link to it, and destroying one does not
  // touch the other.
  return create_stream<SherpaOnnxOfflineStream>("CreateOfflineStream");
}
EXPORT const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer*) {
  return create_stream<SherpaOnnxOnlineStream>("CreateOnlineStream");
}
EXPORT void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* s) { destroy_stream(s, "DestroyOfflineStream"); }
EXPORT void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* s) { destroy_stream(s, "DestroyOnlineStream"); }
EXPORT void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* s, int32_t rate, const float* samples,
                                            int32_t n) {
  // Logged names are the exported ones without the SherpaOnnx prefix. The two APIs order the words
  // differently here, and the log keeps that difference.
  accept_waveform(s, "AcceptWaveformOffline", rate, samples, n);
}
EXPORT void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* s, int32_t rate, const float* samples,
                                                 int32_t n) {
  accept_waveform(s, "OnlineStreamAcceptWaveform", rate, samples, n);
}
EXPORT void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream* s) {
  decode_stream(s, "DecodeOfflineStream");
}
EXPORT void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream* s) {
  decode_stream(s, "DecodeOnlineStream");
}

EXPORT const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* s) {
  log_line("call GetOfflineStreamResult");
  auto* st = reinterpret_cast<const Stream*>(s);
  std::string lang;
  // Does not ask whether the stream was decoded; a test that cares about the order of calls finds
  // it in the log.
  std::string text = recognise(st->samples, &lang);
  auto* r = new SherpaOnnxOfflineRecognizerResult();
  // Clears the whole struct, so that members not filled in below read as null or zero.
  std::memset(r, 0, sizeof *r);
  // strdup allocates with malloc while the struct comes from new; the destroy function has to
  // release each in its own way.
  r->text = strdup(text.c_str());
  // Without a language cell this is an empty string, not null.
  r->lang = strdup(lang.c_str());
  return r;
}
EXPORT void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* r) {
  log_line("call DestroyOfflineRecognizerResult");
  // The strings go first, because their pointers live in the struct deleted last. Reading them
  // requires a non-null result.
  std::free(const_cast<char*>(r->text));
  std::free(const_cast<char*>(r->lang));
  delete r;
}

// The same macro with the other prefix, defined anew after the #undef above.
#define F(field, v) log_line(std::string("online.") + #field + "=" + v)
EXPORT const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig* c) {
  log_line("call CreateOnlineRecognizer");
  dump_shared("online", *c);
  F(enable_endpoint, num(c->enable_endpoint));
  F(rule1_min_trailing_silence, num(c->rule1_min_trailing_silence));
  F(rule2_min_trailing_silence, num(c->rule2_min_trailing_silence));
  F(rule3_min_utterance_length, num(c->rule3_min_utterance_length));
  F(ctc_fst_decoder_config.graph, str(c->ctc_fst_decoder_config.graph));
  F(ctc_fst_decoder_config.max_active, num(c->ctc_fst_decoder_config.max_active));
  // Logged as a C string, so a non-null buffer has to end in a null byte; the size on the next
  // line is logged as given and does not limit what is read.
  F(hotwords_buf, str(c->hotwords_buf));
  F(hotwords_buf_size, num(c->hotwords_buf_size));
  const auto& m = c->model_config;
  F(model_config.paraformer.encoder, str(m.paraformer.encoder));
  F(model_config.paraformer.decoder, str(m.paraformer.decoder));
  F(model_config.zipformer2_ctc.model, str(m.zipformer2_ctc.model));
  F(model_config.tokens_buf, str(m.tokens_buf));
  F(model_config.tokens_buf_size, num(m.tokens_buf_size));
  F(model_config.t_one_ctc.model, str(m.t_one_ctc.model));
  // The same file test as in the offline API: null comes back after the full configuration has
  // been logged.
  if (tokens_say_fail(m.tokens)) return nullptr;
  return reinterpret_cast<const SherpaOnnxOnlineRecognizer*>(new Recognizer{true});
}
#undef F

EXPORT int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream* s) {
  auto* st = reinterpret_cast<const Stream*>(s);
  // Ready exactly once: 0 while input is open, 1 after InputFinished, and 0 again after one
  // decode, so a loop that decodes while ready ends after one round. The call is not logged, which
  // keeps polling out of the log.
  return st->finished && !st->decoded ? 1 : 0;
}
EXPORT const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer*,
                                                                               const SherpaOnnxOnlineStream* s) {
  log_line("call GetOnlineStreamResult");
  std::string lang;
  // Can be asked for before the input ends and then covers the samples so far. The language is
  // collected because recognise needs a place for it, and is then dropped.
  std::string text = recognise(reinterpret_cast<const Stream*>(s)->samples, &lang);
  return new SherpaOnnxOnlineRecognizerResult{strdup(text.c_str())};
}
EXPORT void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* r) {
  log_line("call DestroyOnlineRecognizerResult");
  // Matches the strdup in SherpaOnnxGetOnlineStreamResult; the struct itself came from new.
  std::free(const_cast<char*>(r->text));
  delete r;
}
// Does nothing and logs nothing: samples and flags stay, so a later result still contains the
// earlier audio.
EXPORT void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*) {}
EXPORT void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* s) {
  log_line("call OnlineStreamInputFinished");
  // From now on the stream reports itself ready, provided it has not been decoded yet.
  const_cast<Stream*>(reinterpret_cast<const Stream*>(s))->finished = true;
}

// Resolved but never called by the program.
EXPORT const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(const SherpaOnnxVadModelConfig*,
                                                                                    float) {
  return nullptr;
}
EXPORT void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector*) {}
EXPORT void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector*, const float*,
                                                          int32_t) {}
EXPORT int32_t SherpaOnnxVoiceActivityDetectorDetected(const SherpaOnnxVoiceActivityDetector*) { return 0; }
// Reports an empty queue, which agrees with Front returning null: a loop that drains segments
// until the queue is empty ends before its first round.
EXPORT int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector*) { return 1; }
EXPORT const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(const SherpaOnnxVoiceActivityDetector*) {
  return nullptr;
}
EXPORT void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector*) {}
EXPORT void SherpaOnnxVoiceActivityDetectorReset(const SherpaOnnxVoiceActivityDetector*) {}
#ifndef FAKE_ENGINE_NO_FLUSH
// Building with FAKE_ENGINE_NO_FLUSH leaves the function declared but undefined, so the library
// does not export it and a lookup by name fails.
EXPORT void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector*) {}
#endif
EXPORT void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment*) {}
EXPORT const SherpaOnnxSpokenLanguageIdentification* SherpaOnnxCreateSpokenLanguageIdentification(
    const SherpaOnnxSpokenLanguageIdentificationConfig*) {
  return nullptr;
}
EXPORT void SherpaOnnxDestroySpokenLanguageIdentification(const SherpaOnnxSpokenLanguageIdentification*) {}
EXPORT const SherpaOnnxOfflineStream* SherpaOnnxSpokenLanguageIdentificationCreateOfflineStream(
    const SherpaOnnxSpokenLanguageIdentification*) {
  return nullptr;
}
EXPORT const SherpaOnnxSpokenLanguageIdentificationResult* SherpaOnnxSpokenLanguageIdentificationCompute(
    const SherpaOnnxSpokenLanguageIdentification*, const SherpaOnnxOfflineStream*) {
  // Null, like the creation functions of this group; the destroy function below therefore has
  // nothing to release.
  return nullptr;
}
EXPORT void SherpaOnnxDestroySpokenLanguageIdentificationResult(const SherpaOnnxSpokenLanguageIdentificationResult*) {}

#ifndef FAKE_ENGINE_NO_VERSION
EXPORT const char* SherpaOnnxGetVersionStr(void) {
  // Logged, so a test can tell whether the version was asked for. Building with
  // FAKE_ENGINE_NO_VERSION leaves this entry point out of the library.
  log_line("call GetVersionStr");
  return FAKE_ENGINE_VERSION;
}
#endif
// A string literal, as the version is: it belongs to the library, and the caller must not free it.
EXPORT const char* SherpaOnnxGetGitSha1(void) { return "fakefakefake"; }

