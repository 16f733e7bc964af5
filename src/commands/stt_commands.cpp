// The on-device recognisers as commands: the speech model, quick and batch
// transcription, the translation recogniser.
#include "commands/registry.h"
#include "state.h"
#include "stt/batch.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"
#include "support/app_handle.h"

#include <nlohmann/json.hpp>

namespace tessaran {

namespace {

using nlohmann::ordered_json;

Reply load_sherpa_model(CommandContext& c) {
  auto dir = c.args.get<std::string>("modelDir");
  // The recogniser answers with an error text or nothing; only the latter becomes true.
  if (auto err = c.state->local_recognizer->load(dir)) return Reply::err(*err);
  return Reply::ok(true);
}

Reply get_stt_status(CommandContext& c) {
  // One snapshot feeds all the fields below, so they describe the same moment.
  auto s = c.state->local_recognizer->status();
  ordered_json j;
  j["modelLoaded"] = s.loaded;
  j["modelName"] = s.loaded ? ordered_json(stt::kSpeechModelName) : ordered_json(nullptr);
  // Derived from the sample count: a live session that has not delivered a sample yet still reads
  // as false, and the first sample turns it true.
  j["isLiveActive"] = s.live_samples > 0;
  return Reply::ok_raw(j.dump());
}

Reply quick_transcribe(CommandContext& c) {
  auto samples = c.args.get<std::vector<float>>("samples");
  auto r = c.state->local_recognizer->recognize_samples(samples);
  // Swapping with an empty vector gives the sample memory back before the reply is built; clear()
  // would keep the capacity allocated.
  std::vector<float>().swap(samples);
  if (!r) return Reply::err(r.error());
  return Reply::ok(r.value());
}

// The loopback of the default output, through the sound server's monitor source.
Reply is_system_capture_available(CommandContext&) {
  // The answer is fixed: nothing is asked of the sound server during this call.
  ordered_json j;
  j["available"] = true;
  j["method"] = "pulseaudio_monitor";
  j["device_name"] = "System Audio (PulseAudio Monitor)";
  return Reply::ok_raw(j.dump());
}

Reply load_translation_model(CommandContext& c) {
  auto dir = c.args.get<std::string>("modelDir");
  auto type = c.args.get<std::string>("modelType");
  auto language = c.args.get<std::string>("language");
  // All three arguments are read before the load starts, so a problem with one of them leaves the
  // recogniser untouched.
  if (auto err = c.state->translation_recognizer->load(dir, type, language)) return Reply::err(*err);
  return Reply::ok(true);
}

Reply unload_translation_model(CommandContext& c) {
  c.state->translation_recognizer->unload();
  // Replies true whether or not a model was loaded before.
  return Reply::ok(true);
}

Reply get_translation_stt_status(CommandContext& c) {
  stt::TranslationStatus s = c.state->translation_recognizer->status();
  ordered_json j;
  j["modelLoaded"] = s.loaded;
  // Language and model type are optional independently of each other, and each becomes null when
  // it is absent.
  j["language"] = s.language ? ordered_json(*s.language) : ordered_json(nullptr);
  j["modelType"] = s.model_type ? ordered_json(*s.model_type) : ordered_json(nullptr);
  return Reply::ok_raw(j.dump());
}

Reply batch_transcribe_from_cache(CommandContext& c) {
  // Needs c.app to be set, since it is dereferenced here. The whole transcription runs within this
  // call, on the blocking pool, and the reply follows when it is finished.
  auto r = stt::batch_transcribe(*c.state, *c.app, c.args.get<std::string>("sessionId"));
  if (!r) return Reply::err(r.error());
  return Reply::ok(r.value());
}

Reply batch_transcribe_translate_from_cache(CommandContext& c) {
  auto r = stt::batch_transcribe_translate(*c.state, *c.app, c.args.get<std::string>("sessionId"));
  if (!r) return Reply::err(r.error());
  // Made an array explicitly, so that an empty result is sent as [] and not as null, which is what
  // a default-constructed value would give.
  ordered_json list = ordered_json::array();
  for (const auto& s : r.value()) list.push_back(stt::to_json(s));
  return Reply::ok_raw(list.dump());
}

}  // namespace

void register_stt_commands(CommandTable& t) {
  // These names are what callers send, so renaming one breaks its callers. A later add with the
  // same name would replace the handler.
  t.add("load_sherpa_model", load_sherpa_model);
  t.add("get_stt_status", get_stt_status);
  t.add("quick_transcribe", quick_transcribe);
  t.add("is_system_capture_available", is_system_capture_available);
  t.add("load_translation_model", load_translation_model);
  t.add("unload_translation_model", unload_translation_model);
  t.add("get_translation_stt_status", get_translation_stt_status);
  t.add("batch_transcribe_from_cache", batch_transcribe_from_cache);
  t.add("batch_transcribe_translate_from_cache", batch_transcribe_translate_from_cache);
}

}  // namespace tessaran
