// The strict base64 decoder and the encoders against OpenSSL's block coder.
#include "fuzz_check.h"
#include "support/base64.h"

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

// OpenSSL's reading of `text` (which is lenient: white space around it, any
// trailing bits), or nothing for text it refuses.
std::optional<std::string> openssl_decoded(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > (1u << 30)) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (text.size() >= 4 && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  if (static_cast<size_t>(n) < pad) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string openssl_encoded(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaran;
  const std::string_view input = fuzz::text_of(data, size);

  // The input as text to decode.
  auto strict = base64::decode_strict(input);
  std::string into = "left over";
  auto into_error = base64::decode_strict(input, into);
  FUZZ_CHECK(strict.ok() == !into_error, "the two decoders disagree");
  // Strict text is exactly OpenSSL's canonical encoding of what it decodes to.
  const auto reference = openssl_decoded(input);
  const bool canonical = reference && openssl_encoded(*reference) == input;
  FUZZ_CHECK(strict.ok() == canonical, "strict %d, OpenSSL's canonical reading %d", strict.ok(), canonical);
  if (strict) {
    const std::string bytes(strict.value().begin(), strict.value().end());
    FUZZ_CHECK(bytes == *reference && into == bytes, "decoded bytes differ from OpenSSL's");
  } else {
    FUZZ_CHECK(into.empty() && !strict.error().empty(), "a refusal leaves bytes or gives no reason");
  }

  // The input as bytes to encode.
  const std::string encoded = base64::encode(input);
  FUZZ_CHECK(encoded == openssl_encoded(input), "encoding differs from OpenSSL's");
  auto back = base64::decode_strict(encoded);
  FUZZ_CHECK(back && std::string(back.value().begin(), back.value().end()) == input, "encoding does not decode back");
  std::string url = base64::encode_url(input);
  FUZZ_CHECK(url.find_first_of("+/=") == std::string::npos, "URL-safe text holds + / or =");
  for (char& c : url) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (url.size() % 4) url += '=';
  FUZZ_CHECK(url == encoded, "URL-safe text is not the standard text re-lettered");
  return 0;
}
