// Whether text is JSON as RFC 8259's grammar writes it, checked without building
// a tree: what JSON.parse in the page accepts, to any depth. Numbers of any size
// and escapes of unpaired surrogates are grammar; the JSON library refuses them,
// so a caller that passes such text on does so as text.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tessaran {

// Whether UTF-8 text (checked by the caller) is exactly one JSON value, with white space around it and a leading
// byte-order mark allowed (which the page's parser does not take: strip it
// before passing the text on).
bool is_json_text(std::string_view text);

// The value of UTF-8 text that is_json_text accepts, as JSON.parse reads it: a
// number beyond the range of a double is an infinity (written out again as null),
// an escape of an unpaired surrogate is U+FFFD. nullopt for anything else.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace tessaran
