// The updater's readers of what a release server sends: versions, the release
// manifest, and minisign keys and signatures (as text or base64). A signature
// that verifies over the test message with the test key is one of the two
// minisign made for it: nothing else is accepted.
#include "fuzz_check.h"
#include "shell/updater_manifest.h"
#include "shell/updater_minisign.h"
#include "support/base64.h"

#include <nlohmann/json.hpp>

namespace {

using namespace tessaran::updater;

// Message, key and signatures belong together: the signatures verify only over these exact bytes,
// final newline included. Change one and the genuine signatures stop verifying, so check_minisign
// no longer reaches its comparison with them.
constexpr std::string_view kMessage = "tessaran fuzz\n";
constexpr std::string_view kKey = "untrusted comment: minisign public key 263D3A122FBDB333\nRWQzs70vEjo9JrM1z8eZwIEKYZ9/UMNAH3K+7xMaSqPJIKvS05MHo+NA\n";
// minisign -S (prehashed) and -S -l (legacy) over kMessage with the key's secret half.
constexpr std::string_view kSignatures[] = {
    "untrusted comment: signature from minisign secret key\nRUQzs70vEjo9JmUThLfGMjDH5E+T7mOu1NZ4Ltdrea9kXqQgBjv0WGwlNbtKLHAoLafReZX1VnA/eRUJ4738Cue4IaP6DG0X7Qs=\ntrusted comment: timestamp:1 file:message\nRbsRDupCtlONhjo8uHb8/DqbDXAH2sWsQHIJW1N3Ln8jHo4nD0rVyH4+j8l+SreuqJuDeRph1S2ez/PtvJ0SCg==\n",
    "untrusted comment: signature from minisign secret key\nRWQzs70vEjo9JgrK/WdQPMT5IHEIgmWnKuQmpR03G2mCtzDvy2xsCy2v+mCZqyYaBXLUcdKRnpPPLLtEE+7swd+e7g2BSWgbZgA=\ntrusted comment: legacy\nL1LZY9hJwNQwVtEXjr8so/SgiudJu+Mac53bdk659zYETu2KrXCumEq4dZez/4r2MB+UOvrXQFNOwzl7hxFvBQ==\n",
};

// Compares the parsed fields, not the file text, so a signature read from base64 can equal the one
// read from plain text.
bool same(const Signature& a, const Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// Text that is no version ends the check quietly. For the rest, the stored text must parse again
// to an equal version with the same text.
void check_version(std::string_view text) {
  const auto v = Version::parse(text);
  if (!v) return;
  FUZZ_CHECK(compare(*v, *v) == 0, "%s is not equal to itself", v->text.c_str());
  const auto again = Version::parse(v->text);
  FUZZ_CHECK(again && compare(*again, *v) == 0 && again->text == v->text, "%s does not read back", v->text.c_str());
  const auto one = *Version::parse("1.2.3");
  // The two results must be exact negatives, not just of opposite sign, so compare has to give the
  // same magnitude both ways round.
  FUZZ_CHECK(compare(*v, one) == -compare(one, *v), "order of %s and 1.2.3 is not antisymmetric", v->text.c_str());
}

// select_release has three outcomes: a failure with its text, a success that holds no release, and
// a success with a release, which alone has its fields checked.
void check_manifest(std::string_view text) {
  const auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return;
  const auto picked = select_release(manifest, "1.2.3", "linux-x86_64", "appimage");
  if (!picked) {
    FUZZ_CHECK(picked.error().starts_with("The update manifest"), "failure text %s", picked.error().c_str());
    return;
  }
  if (!picked.value()) return;
  const Release& r = *picked.value();
  const auto v = Version::parse(r.version);
  // The release has to be strictly above the 1.2.3 passed in as the current version; an equal one
  // fails here.
  FUZZ_CHECK(v && compare(*v, *Version::parse("1.2.3")) > 0, "release %s is not newer", r.version.c_str());
  FUZZ_CHECK(!r.url.empty() && !r.signature.empty(), "a release without url or signature");
  // The entry is empty, the bare platform, or the platform with the bundle type appended, as built
  // from the two last arguments above.
  FUZZ_CHECK(r.entry.empty() || r.entry == "linux-x86_64" || r.entry == "linux-x86_64-appimage", "entry %s", r.entry.c_str());
}

// A file's text reads the same as the base64 of it (of the file trimmed, as the
// text is read).
void check_minisign(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && std::string_view(" \t\r\n").find(trimmed.front()) != std::string_view::npos) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::string_view(" \t\r\n").find(trimmed.back()) != std::string_view::npos) trimmed.remove_suffix(1);
  // The two readings are compared only for plain text. Input that is already base64 would be
  // encoded a second time in wrapped, and need not read the same.
  const bool as_text = trimmed.starts_with("untrusted comment:");
  const std::string wrapped = tessaran::base64::encode(trimmed);
  const auto key = parse_public_key(text);
  const auto key_b64 = parse_public_key(wrapped);
  // Once both are known to agree, a good key means key_b64 holds a value too, which the comparison
  // below relies on.
  if (as_text) FUZZ_CHECK(key.ok() == key_b64.ok(), "key as text %d, as base64 %d", key.ok(), key_b64.ok());
  if (key) {
    if (as_text)
      FUZZ_CHECK(key.value().key == key_b64.value().key && key.value().key_id == key_b64.value().key_id, "base64 key differs");
    const std::string id = key_id_text(key.value().key_id);
    // Upper-case hex without leading zeros, at most 16 digits; a zero id is the single digit "0".
    FUZZ_CHECK(!id.empty() && id.size() <= 16 && (id == "0" || id[0] != '0') &&
                   id.find_first_not_of("0123456789ABCDEF") == std::string::npos,
               "key id %s", id.c_str());
  }

  const auto sig = parse_signature(text);
  const auto sig_b64 = parse_signature(wrapped);
  if (as_text) FUZZ_CHECK(sig.ok() == sig_b64.ok(), "signature as text %d, as base64 %d", sig.ok(), sig_b64.ok());
  if (!sig) return;
  if (as_text) FUZZ_CHECK(same(sig.value(), sig_b64.value()), "base64 signature differs");
  const auto test_key = parse_public_key(kKey).value();
  // verify gives something that tests false on success, so this branch is the one where the
  // signature was accepted.
  if (!verify(test_key, sig.value(), kMessage)) {
    bool genuine = false;
    for (auto s : kSignatures) genuine |= same(sig.value(), parse_signature(s).value());
    FUZZ_CHECK(genuine, "a signature minisign did not make verifies");
  }
  // Runs only when the same input reads as both a key and a signature. The result does not matter
  // here, just that the call returns.
  if (key) (void)verify(key.value(), sig.value(), kMessage);
}

}  // namespace

// The checks are independent: each gets the whole input, and an early return in one does not keep
// the next from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  check_version(input);
  check_manifest(input);
  check_minisign(input);
  return 0;
}
