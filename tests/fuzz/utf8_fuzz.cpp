// The UTF-8 helpers: validity against GLib's validator, and what lossy
// decoding, cutting, splitting and trimming promise of any bytes.
#include "fuzz_check.h"
#include "support/utf8.h"

#include <glib.h>

namespace {

// GLib's answer, which ends its text at a NUL: asked of each piece between NULs.
bool glib_valid(std::string_view s) {
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string_view::npos) end = s.size();
    if (!g_utf8_validate(s.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    start = end + 1;
  }
  return true;
}

bool white_space(std::string_view c) {
  static const std::string_view kSpaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                                             "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : kSpaces)
    if (c == w) return true;
  // U+2000..U+200A
  return c.size() == 3 && c[0] == '\xE2' && c[1] == '\x80' && static_cast<uint8_t>(c[2]) >= 0x80 && static_cast<uint8_t>(c[2]) <= 0x8A;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaran;
  const std::string_view s = fuzz::text_of(data, size);
  const bool valid = utf8::valid(s);
  FUZZ_CHECK(valid == glib_valid(s), "valid %d, GLib %d", valid, glib_valid(s));

  // Units tile the text; each valid one is a character GLib reads as one.
  const auto units = utf8::chars(s);
  std::string joined;
  size_t invalid_units = 0;
  for (size_t i = 0, k = 0; k < units.size(); ++k) {
    const auto u = utf8::unit_at(s, i);
    FUZZ_CHECK(u.size == units[k].size() && units[k].data() == s.data() + i && u.size >= 1 && u.size <= 4, "unit %zu", k);
    // GLib's length ends at a NUL, which is a character of one byte.
    if (u.valid)
      FUZZ_CHECK(glib_valid(units[k]) && (units[k] == std::string_view("\0", 1) || g_utf8_strlen(units[k].data(), gssize(u.size)) == 1),
                 "unit %zu", k);
    invalid_units += !u.valid;
    joined.append(units[k]);
    i += u.size;
  }
  FUZZ_CHECK(joined == s, "units do not tile the text");

  // Lossy decoding: one U+FFFD per ill-formed unit, the rest as it is.
  const auto repaired = utf8::repaired(s);
  FUZZ_CHECK(repaired.has_value() == !valid, "repaired %d for valid %d", repaired.has_value(), valid);
  const std::string lossy = utf8::lossy(s);
  FUZZ_CHECK(utf8::valid(lossy), "lossy text is not UTF-8");
  std::string expected;
  for (auto u : units) expected += utf8::unit_at(u, 0).valid ? u : utf8::kReplacement;
  FUZZ_CHECK(lossy == expected && (invalid_units == 0) == valid, "lossy text is not unit by unit");

  // On valid text: cut and first_chars end on a boundary; trimming takes white space only.
  const std::string_view t = valid ? s : std::string_view(lossy);
  const auto t_units = utf8::chars(t);
  for (size_t max : {size_t(0), size_t(1), t.size() / 2, t.size() > 0 ? t.size() - 1 : 0, t.size()}) {
    const auto c = utf8::cut(t, max);
    FUZZ_CHECK(c.data() == t.data() && c.size() <= max && utf8::valid(c), "cut at %zu", max);
    FUZZ_CHECK(c.size() == t.size() || c.size() + 4 > max, "cut at %zu is not the longest", max);
    const size_t n = max < t_units.size() ? max : t_units.size();
    FUZZ_CHECK(utf8::chars(utf8::first_chars(t, max)).size() == n, "first %zu characters", max);
  }
  const auto start = utf8::trim_start(t), both = utf8::trim(t);
  FUZZ_CHECK(start.data() + start.size() == t.data() + t.size(), "trim_start keeps the end");
  FUZZ_CHECK(both.data() >= t.data() && both.data() == start.data() && both.size() <= start.size(), "trim inside the text");
  for (auto cut_off : {std::string_view(t.data(), size_t(start.data() - t.data())),
                       std::string_view(both.data() + both.size(), size_t(t.data() + t.size() - both.data() - both.size()))})
    for (auto c : utf8::chars(cut_off)) FUZZ_CHECK(white_space(c), "trim took a character that is no white space");
  if (!both.empty()) {
    const auto inner = utf8::chars(both);
    FUZZ_CHECK(!white_space(inner.front()) && !white_space(inner.back()), "trim left white space at an end");
  }
  return 0;
}
