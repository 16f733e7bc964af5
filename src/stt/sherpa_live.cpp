/*
 * Adapters that let the recording drive the local and the translation recogniser through the audio
 * interfaces. They hold no state: each call goes to local_recognizer() or
 * translation_recognizer(). The methods other than lock() take no lock here, so a caller keeps the
 * lock from lock() across the calls that belong together. install_live_recognizers() puts one
 * adapter of each kind and the two text helpers into a single structure and hands it over in one
 * step.
 */
#include "stt/sherpa_live.h"

#include "audio/recognizer_seam.h"
#include "stt/sherpa.h"
#include "stt/translation_recognizer.h"

namespace tessaran::stt {

namespace {

class LocalLive final : public audio::LocalLiveRecognizer {
 public:
  std::unique_lock<std::mutex> lock() override { return std::unique_lock(local_recognizer().mutex); }
  bool loaded() const override { return local_recognizer().recognizer.loaded(); }
  // Returns a reference into the recogniser, not a copy, so it is to be read while the lock is
  // held.
  const std::vector<float>& live_buffer() const override { return local_recognizer().recognizer.live_buffer(); }
  void reset_live() override { local_recognizer().recognizer.reset_live(); }
  std::optional<std::string> accept_live_samples(const std::vector<float>& samples) override {
    return local_recognizer().recognizer.accept_live_samples(samples);
  }
  audio::Outcome<std::string> recognize_samples(const std::vector<float>& samples) override {
    TextResult r = local_recognizer().recognizer.recognize_samples(samples);
    if (!r.ok()) return audio::Outcome<std::string>::failure(*r.error);
    return std::move(r.text);
  }
};

class TranslationLive final : public audio::TranslationLiveRecognizer {
 public:
  std::unique_lock<std::mutex> lock() override { return std::unique_lock(translation_recognizer().mutex); }
  bool loaded() const override { return translation_recognizer().recognizer.status().loaded; }
  std::vector<float>& live_buffer() override { return translation_recognizer().recognizer.live_buffer; }
  std::string& last_text() override { return translation_recognizer().recognizer.last_text; }
  void reset_live() override {
    translation_recognizer().recognizer.live_buffer.clear();
    translation_recognizer().recognizer.last_text.clear();
  }
  // The recording reads the language from the text's first tag; a language the
  // engine reported beside an untagged text is put in front of it as that tag.
  audio::Outcome<std::string> decode(const std::vector<float>& samples) override {
    TranslationText d = translation_recognizer().recognizer.decode(samples);
    if (!d.ok()) return audio::Outcome<std::string>::failure(*d.error);
    ParsedTags parsed = parse_translation_result(d);
    // An untagged "hello" with the language field "en" leaves as "<|en|>hello". A field that names
    // no known language leaves the text as it is, and a tagged text keeps its own tags.
    if (!parsed.tagged && parsed.language) return "<|" + *parsed.language + "|>" + d.text;
    return std::move(d.text);
  }
};

}  // namespace

void install_live_recognizers() {
  audio::LiveRecognizers r;
  r.local = std::make_shared<LocalLive>();
  r.translation = std::make_shared<TranslationLive>();
  r.merge_overlapping_text = [](const std::string& a, const std::string& b) { return merge_overlapping_text(a, b); };
  r.parse_language_tags = [](std::string_view text) {
    ParsedTags p = parse_language_tags(text);
    // Only text and language cross over; the `tagged` flag stays behind.
    return audio::LanguageSplit{std::move(p.text), std::move(p.language)};
  };
  audio::set_live_recognizers(std::move(r));
}

}  // namespace tessaran::stt
