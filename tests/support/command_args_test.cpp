/*
 * Pins how a command's payload becomes typed arguments, and the wording of the refusals. The two
 * tables pair a payload with a small read and the expected message, and run through one helper
 * that turns an InvalidArgs into its text. The other tests look at optional reads, text read
 * without a copy, payloads that are empty or bytes, number arrays, and arguments moved from one
 * object to another.
 */
#include "support/command.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaran {
namespace {

using Read = std::function<void(const Args&)>;

struct ArgCase {
  const char* name;
  const char* payload;
  Read read;
  const char* error;  // nullptr: reads fine
};

// Gives the refusal's text, or an empty string when the read succeeds. The Args is built outside
// the try, so a refusal has to come from the read, where the message can name the key.
std::string outcome(const ArgCase& c) {
  Args args("cmd", Payload::json(c.payload));
  try {
    c.read(args);
    return "";
  } catch (const InvalidArgs& e) {
    return e.what();
  }
}

TEST(Args, TypedReadsAndRejections) {
  auto u64 = [](const char* k) { return [k](const Args& a) { a.get<uint64_t>(k); }; };
  auto str = [](const char* k) { return [k](const Args& a) { a.get<std::string>(k); }; };
  const ArgCase cases[] = {
      {"missing key", "{}", str("url"), "invalid args `url` for command `cmd`: command cmd missing required key url"},
      {"string for number", R"({"deviceIndex":"3"})", u64("deviceIndex"),
       "invalid args `deviceIndex` for command `cmd`: invalid type: string \"3\", expected u64"},
      {"fraction", R"({"n":3.5})", u64("n"), "invalid args `n` for command `cmd`: invalid type: floating point `3.5`, expected u64"},
      {"exponent", R"({"n":1e3})", u64("n"), "invalid args `n` for command `cmd`: invalid type: floating point `1e3`, expected u64"},
      {"negative", R"({"n":-1})", u64("n"), "invalid args `n` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {"too large", R"({"n":18446744073709551616})", u64("n"),
       "invalid args `n` for command `cmd`: invalid value: integer `18446744073709551616`, expected u64"},
      {"u64 max", R"({"n":18446744073709551615})", u64("n"), nullptr},
      {"u32 range", R"({"n":4294967296})", [](const Args& a) { a.get<uint32_t>("n"); },
       "invalid args `n` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {"null for required", R"({"url":null})", str("url"), "invalid args `url` for command `cmd`: invalid type: null, expected a string"},
      {"bool for string", R"({"url":true})", str("url"), "invalid args `url` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {"number for bool", R"({"on":1})", [](const Args& a) { a.get<bool>("on"); },
       "invalid args `on` for command `cmd`: invalid type: integer `1`, expected a boolean"},
      {"not an object", R"([1,2])", str("url"), "invalid args `url` for command `cmd`: expected a JSON object"},
      {"array element", R"({"samples":[0.5,"x"]})", [](const Args& a) { a.get<std::vector<float>>("samples"); },
       "invalid args `samples` for command `cmd`: invalid type: string \"x\", expected f32"},
      {"escaped key", R"({"u\u0072l":"x"})", str("url"), nullptr},
      {"nested values skipped", R"({"a":{"b":[1,{"c":"}"}]},"url":"ok"})", str("url"), nullptr},
  };
  for (auto& c : cases) EXPECT_EQ(outcome(c), c.error ? c.error : "") << c.name;
}

// opt folds a missing key and a null into nullopt, where get refuses both.
TEST(Args, OptionalReadsAbsentForMissingOrNull) {
  Args args("cmd", Payload::json(R"({"a":null,"b":"x","n":7})"));
  EXPECT_EQ(args.opt<std::string>("a"), std::nullopt);
  EXPECT_EQ(args.opt<std::string>("missing"), std::nullopt);
  EXPECT_EQ(args.opt<std::string>("b"), "x");
  EXPECT_EQ(args.opt<uint64_t>("n"), 7u);
  // Any JSON value: null is a value, a missing key is not.
  EXPECT_TRUE(args.value("a").is_null());
  EXPECT_THROW(args.value("missing"), InvalidArgs);
}

// Text without escapes comes back as a view and leaves storage alone. Escaped text is unescaped
// into storage, so storage has to stay alive and unchanged for as long as that view is used.
TEST(Args, TextIsReadInPlaceUnlessItNeedsUnescaping) {
  const std::string payload = R"({"plain":"aGVsbG8=","escaped":"aGVs\/bG8=","n":1})";
  Args args("cmd", Payload::json(payload));
  std::string storage;
  const std::string_view plain = args.text("plain", storage);
  EXPECT_EQ(plain, "aGVsbG8=");
  EXPECT_TRUE(storage.empty());
  EXPECT_EQ(args.text("escaped", storage), "aGVs/bG8=");
  EXPECT_EQ(storage, "aGVs/bG8=");
  EXPECT_THROW(args.text("n", storage), InvalidArgs);
  EXPECT_THROW(args.text("missing", storage), InvalidArgs);
}

// An empty payload counts as an object with no keys, so an optional read is absent. Bytes have no
// keys to look up, and the error says so instead of calling the key missing.
TEST(Args, EmptyPayloadAndBytePayload) {
  Args empty("cmd", Payload::json(""));
  EXPECT_EQ(empty.opt<std::string>("x"), std::nullopt);
  Args bytes("upload", Payload::raw({1, 2, 3}));
  try {
    bytes.get<std::string>("url");
    FAIL();
  } catch (const InvalidArgs& e) {
    EXPECT_STREQ(e.what(), "invalid args `url` for command `upload`: the call carried bytes instead of a JSON object");
  }
}

// The whole payload is read as JSON, keys the command never reads included.
TEST(Args, OnlyJsonIsRead) {
  auto str = [](const char* k) { return [k](const Args& a) { a.get<std::string>(k); }; };
  auto f64 = [](const char* k) { return [k](const Args& a) { a.get<double>(k); }; };
  // Depth 100 inside the object is read and 600 is refused, so the limit lies between. Both
  // strings must outlive the table, whose rows keep just their c_str pointers.
  const std::string deep_ok = "{\"url\":\"ok\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}";
  const std::string too_deep = "{\"url\":\"ok\",\"x\":" + std::string(600, '[') + std::string(600, ']') + "}";
  // A prefix: it stops before the offset, which differs from row to row.
  const char* malformed = "invalid args `url` for command `cmd`: malformed JSON at byte ";
  // The leading zero row gives its offset in full: in {"n":01} the 0 is byte 5, and the 1 at byte
  // 6 can't follow it. Whether a number is too large depends on the type asked for: 1e39 would fit
  // a double but not a float.
  const ArgCase cases[] = {
      {"leading zero", R"({"n":01})", f64("n"), "invalid args `n` for command `cmd`: malformed JSON at byte 6"},
      {"bare word in an unread key", R"({"url":"ok","x":abc})", str("url"), malformed},
      {"unfinished literal", R"({"url":"ok","x":tru})", str("url"), malformed},
      {"NaN", R"({"url":"ok","x":NaN})", str("url"), malformed},
      {"plus sign", R"({"url":"ok","x":+1})", str("url"), malformed},
      {"no integer part", R"({"url":"ok","x":.5})", str("url"), malformed},
      {"no fraction digits", R"({"url":"ok","x":1.})", str("url"), malformed},
      {"no exponent digits", R"({"url":"ok","x":1e+})", str("url"), malformed},
      {"lone minus", R"({"url":"ok","x":-})", str("url"), malformed},
      {"trailing comma in an array", R"({"url":"ok","x":[1,]})", str("url"), malformed},
      {"trailing comma in an object", R"({"url":"ok","x":{"a":1,}})", str("url"), malformed},
      {"bad escape", R"({"url":"ok","x":"\q"})", str("url"), malformed},
      {"short unicode escape", R"({"url":"ok","x":"\u00g9"})", str("url"), malformed},
      {"control character", "{\"url\":\"ok\",\"x\":\"a\tb\"}", str("url"), malformed},
      {"invalid UTF-8", "{\"url\":\"ok\",\"x\":\"\xff\"}", str("url"), malformed},
      {"UTF-8 surrogate", "{\"url\":\"ok\",\"x\":\"\xed\xa0\x80\"}", str("url"), malformed},
      {"overlong UTF-8", "{\"url\":\"ok\",\"x\":\"\xc0\xaf\"}", str("url"), malformed},
      {"too deep", too_deep.c_str(), str("url"), malformed},
      {"trailing text", R"({"url":"ok"} x)", str("url"),
       "invalid args `url` for command `cmd`: trailing characters after the argument object"},
      {"number too large", R"({"n":1e999})", f64("n"),
       "invalid args `n` for command `cmd`: invalid value: floating point `1e999`, expected f64"},
      {"f32 too large", R"({"s":[0.5,1e39]})", [](const Args& a) { a.get<std::vector<float>>("s"); },
       "invalid args `s` for command `cmd`: invalid value: floating point `1e39`, expected f32"},
      {"number too small reads as zero", R"({"n":1e-400})", f64("n"), nullptr},
      {"escapes and UTF-8", "{\"url\":\"ok\",\"x\":\"\\u00e9\\n\\\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\x99\"}", str("url"), nullptr},
      {"nested to depth 100", deep_ok.c_str(), str("url"), nullptr},
      {"every kind of value", R"({"a":[true,false,null,-0,0.5e-3,1E+2,"",{}],"url":"ok"})", str("url"), nullptr},
  };
  for (auto& c : cases) {
    const std::string got = outcome(c);
    // rfind at position 0 asks whether the message starts with the expected text; an accepted row
    // must give no message at all.
    if (c.error)
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.name << ": " << got;
    else
      EXPECT_EQ(got, "") << c.name;
  }
  // The table shows just that this read passes; here its value is checked.
  Args tiny("cmd", Payload::json(R"({"n":1e-400})"));
  EXPECT_EQ(tiny.get<double>("n"), 0.0);
}

// Spaces around elements are allowed and whole numbers read as floats. A byte of 256 is refused,
// not wrapped to 0.
TEST(Args, NumberArraysParseStraightFromText) {
  Args args("quick_transcribe", Payload::json(R"({"samples":[0, -0.25, 1e-3 ,0.5],"bytes":[0,255],"h":{"A":"b"}})"));
  EXPECT_EQ(args.get<std::vector<float>>("samples"), (std::vector<float>{0.f, -0.25f, 0.001f, 0.5f}));
  EXPECT_EQ(args.get<std::vector<uint8_t>>("bytes"), (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ((args.get<std::map<std::string, std::string>>("h")), (std::map<std::string, std::string>{{"A", "b"}}));
  Args bad("c", Payload::json(R"({"bytes":[256]})"));
  EXPECT_THROW(bad.get<std::vector<uint8_t>>("bytes"), InvalidArgs);
}

// A payload short enough to sit inside its string: the arguments moved away
// (into a command's context) still read their own values after the Args they
// came from is reused.
TEST(Args, MovedArgumentsReadTheirOwnPayload) {
  Args from("cmd", Payload::json(R"({"s":"ab"})"));
  Args moved(std::move(from));
  // Overwrites the object the moved arguments came from; a pointer left into it could now read
  // "zz".
  from = Args("cmd", Payload::json(R"({"s":"zz"})"));
  EXPECT_EQ(moved.get<std::string>("s"), "ab");
  Args assigned("cmd", Payload::json("{}"));
  // The same for move assignment, which also has to replace the target's own payload.
  assigned = std::move(from);
  from = Args("cmd", Payload::json(R"({"s":"yy"})"));
  EXPECT_EQ(assigned.get<std::string>("s"), "zz");
}

}  // namespace
}  // namespace tessaran
