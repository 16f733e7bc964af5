// The command argument reader: which payloads it takes (against the JSON
// grammar), and every typed read against nlohmann's reading of the same value.
#include "fuzz_check.h"
#include "support/command.h"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace {

using tessaran::Args;
using tessaran::InvalidArgs;
using nlohmann::json;

// The read's value, or nothing when it refuses; any other exception escapes.
template <class F>
auto attempt(F&& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const InvalidArgs& e) {
    // The key is not compared, just the opening words; a refusal worded otherwise aborts the run
    // instead of counting as a plain "no".
    FUZZ_CHECK(std::string_view(e.what()).starts_with("invalid args `"), "refusal without the key: %s", e.what());
    return std::nullopt;
  }
}

// nlohmann stores integers without a minus sign as unsigned, so those above the int64_t maximum
// must be refused before get would wrap them: 9223372036854775808 gives nothing. Floating values
// such as 1.0 match neither branch and give nothing.
std::optional<int64_t> as_i64(const json& j) {
  if (j.is_number_unsigned())
    return j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()) ? std::optional(j.get<int64_t>()) : std::nullopt;
  // is_number_integer is true for unsigned values as well, which is why the unsigned case has to
  // come first.
  if (j.is_number_integer()) return j.get<int64_t>();
  return std::nullopt;
}
std::optional<uint64_t> as_u64(const json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer() && j.get<int64_t>() == 0) return 0;  // "-0"
  return std::nullopt;
}
template <class U>
std::optional<U> narrowed(std::optional<uint64_t> v) {
  // The bound is compared in 64 bits before the cast, which would otherwise wrap: 65535 fits
  // uint16_t, while 65536 is refused rather than becoming 0.
  if (!v || *v > std::numeric_limits<U>::max()) return std::nullopt;
  return static_cast<U>(*v);
}

// Every typed read of `key` against nlohmann's value `j` (nullptr: not known).
void check_reads(const Args& args, const std::string& key, const json* j) {
  // All reads run before the test for j, so that even without a reference value an exception other
  // than InvalidArgs still surfaces, and get and text() are still held to the same answer.
  const auto str = attempt([&] { return args.get<std::string>(key); });
  std::string storage;
  const auto txt = attempt([&] { return std::string(args.text(key, storage)); });
  FUZZ_CHECK(str == txt, "get<string> and text() disagree on \"%s\"", key.c_str());
  const auto i64 = attempt([&] { return args.get<int64_t>(key); });
  const auto i32 = attempt([&] { return args.get<int32_t>(key); });
  const auto u64 = attempt([&] { return args.get<uint64_t>(key); });
  const auto u32 = attempt([&] { return args.get<uint32_t>(key); });
  const auto u16 = attempt([&] { return args.get<uint16_t>(key); });
  const auto f64 = attempt([&] { return args.get<double>(key); });
  const auto flag = attempt([&] { return args.get<bool>(key); });
  const auto floats = attempt([&] { return args.get<std::vector<float>>(key); });
  const auto doubles = attempt([&] { return args.get<std::vector<double>>(key); });
  const auto bytes = attempt([&] { return args.get<std::vector<uint8_t>>(key); });
  const auto texts = attempt([&] { return args.get<std::vector<std::string>>(key); });
  const auto map = attempt([&] { return args.get<std::map<std::string, std::string>>(key); });
  const auto any = attempt([&] { return args.value(key); });
  (void)attempt([&] { return args.opt<std::string>(key); });
  (void)attempt([&] { return args.get<json>(key); });
  if (!j) return;

  // Two empty optionals compare equal, so these checks demand a refusal for a value of the wrong
  // type just as they demand the right value otherwise.
  FUZZ_CHECK(str == (j->is_string() ? std::optional(j->get<std::string>()) : std::nullopt), "string read of \"%s\"", key.c_str());
  FUZZ_CHECK(i64 == as_i64(*j), "i64 read of \"%s\"", key.c_str());
  const auto i = as_i64(*j);
  // The range is tested on the 64-bit value: 2147483648 passes as_i64 but must be refused as an
  // int32_t.
  FUZZ_CHECK(i32 == (i && *i >= INT32_MIN && *i <= INT32_MAX ? std::optional(int32_t(*i)) : std::nullopt), "i32 read");
  FUZZ_CHECK(u64 == as_u64(*j), "u64 read of \"%s\"", key.c_str());
  FUZZ_CHECK(u32 == narrowed<uint32_t>(as_u64(*j)) && u16 == narrowed<uint16_t>(as_u64(*j)), "u32/u16 read");
  FUZZ_CHECK(flag == (j->is_boolean() ? std::optional(j->get<bool>()) : std::nullopt), "bool read");
  // A number reads as the double nearest to it (nlohmann refuses the infinite).
  FUZZ_CHECK(f64 == (j->is_number() ? std::optional(j->get<double>()) : std::nullopt), "f64 read of \"%s\"", key.c_str());
  FUZZ_CHECK(any && *any == *j, "value read of \"%s\"", key.c_str());

  // all_of is true for an empty array, so [] counts as an array of numbers and must read as an
  // empty vector, not as a refusal. The string array and string map below treat [] and {} the same
  // way.
  const bool number_array = j->is_array() && std::all_of(j->begin(), j->end(), [](const json& e) { return e.is_number(); });
  if (number_array) {
    std::vector<double> want;
    for (const auto& e : *j) want.push_back(e.get<double>());
    FUZZ_CHECK(doubles == want, "f64 array read of \"%s\"", key.c_str());
    // Floats: each the nearest float to the number, refused beyond the float range.
    const bool in_range = std::all_of(want.begin(), want.end(), [](double d) { return std::isfinite(float(d)); });
    // A number such as 1e39 is finite as a double but not as a float, and one of them is enough to
    // refuse the whole array.
    if (!in_range) FUZZ_CHECK(!floats, "f32 array beyond the range taken");
    if (floats) {
      FUZZ_CHECK(floats->size() == want.size(), "f32 array size");
      // Rounding to the nearest float moves a normal value by at most about 6e-8 of its size,
      // within the 1e-7 allowed. The added 1e-45 covers values near zero, where float spacing is
      // fixed and the relative bound shrinks to nothing.
      for (size_t k = 0; k < want.size(); ++k)
        FUZZ_CHECK(std::fabs(double((*floats)[k]) - want[k]) <= std::fabs(want[k]) * 1e-7 + 1e-45, "f32 element %zu", k);
    }
  } else {
    FUZZ_CHECK(!doubles && !floats, "number array read of a value that is none");
  }
  // Stays empty for a value that is not an array, meaning a refusal, while [] gives a vector
  // without elements.
  std::optional<std::vector<uint8_t>> want_bytes;
  if (j->is_array()) {
    want_bytes.emplace();
    for (const auto& e : *j) {
      const auto b = narrowed<uint8_t>(as_u64(e));
      // One element outside 0 to 255 discards what was gathered: [1,256] expects a refusal, not
      // the single byte 1.
      if (!b) {
        want_bytes.reset();
        break;
      }
      want_bytes->push_back(*b);
    }
  }
  FUZZ_CHECK(bytes == want_bytes, "u8 array read of \"%s\"", key.c_str());
  std::optional<std::vector<std::string>> want_texts;
  if (j->is_array() && std::all_of(j->begin(), j->end(), [](const json& e) { return e.is_string(); }))
    want_texts = j->get<std::vector<std::string>>();
  FUZZ_CHECK(texts == want_texts, "string array read of \"%s\"", key.c_str());
  std::optional<std::map<std::string, std::string>> want_map;
  if (j->is_object() && std::all_of(j->begin(), j->end(), [](const json& e) { return e.is_string(); }))
    want_map = j->get<std::map<std::string, std::string>>();
  FUZZ_CHECK(map == want_map, "string map read of \"%s\"", key.c_str());
}

// Cuts the four characters JSON counts as white space. Text of nothing else gives an empty view;
// for " null\n" a is 1 and the last kept index 4, so 4 characters remain.
std::string_view trimmed(std::string_view t) {
  const auto ws = " \t\n\r";
  const size_t a = t.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return t.substr(a, t.find_last_not_of(ws) - a + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::text_of(data, size));
  const Args args("fuzz", tessaran::Payload::json(text));
  // require_object reports through InvalidArgs, so the lambda returns true just to give attempt a
  // value to hold; taken is false exactly when it refused.
  const bool taken = attempt([&] {
                       args.require_object();
                       return true;
                     }).has_value();

  // Taken: nothing, null, or one object by the grammar (nested to the reader's limit).
  const std::string_view t = trimmed(text);
  // Deeper text skips this comparison, but its keys are still read below.
  if (fuzz::nesting_depth(text) < 500) {
    // The empty test must precede front(), which needs at least one character. The test for "{"
    // turns away text that is valid JSON but no object, such as [1].
    const bool object = t.empty() || t == "null" || (t.front() == '{' && fuzz::json_by_grammar(text));
    FUZZ_CHECK(taken == object, "payload taken %d, an object by the grammar %d", taken, object);
  }

  // With exceptions off, text nlohmann refuses gives a discarded value, which is no object. So
  // {"a":1e999}, JSON by the grammar but beyond a double, has its key "a" read with nothing to
  // compare against.
  json tree = json::parse(text, nullptr, false);
  // "a" is tried for every input, so the reads also meet a missing key and a payload that was
  // refused.
  std::vector<std::string> keys = {"a"};
  if (tree.is_object())
    for (auto& [k, v] : tree.items()) keys.push_back(k);
  for (const auto& key : keys) {
    // nlohmann's value when both readers took the payload (a null included).
    const json* j = taken && tree.is_object() && tree.contains(key) ? &tree[key] : nullptr;
    check_reads(args, key, j);
  }
  return 0;
}
