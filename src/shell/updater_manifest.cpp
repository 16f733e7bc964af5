/*
 * Decides whether a release manifest offers something newer than the running version, and which
 * package of it fits this platform. select_release parses both versions, stops early when the
 * offer is not newer, then finds the platform's entry and takes url, signature and size from it.
 * Version::parse accepts only well-formed versions, and compare relies on that when it orders
 * numeric identifiers by length. Nothing is fetched or verified here, and no state is kept between
 * calls.
 */
#include "shell/updater_manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace tessaran::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses leading zeros ("0" passes, "01" does not) and values that do not fit 64 bits, which
// from_chars reports as an error.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces, so "1..2" gives "1", "" and "2" and the caller's check of each piece refuses
// it. The pieces are views into `s` and live no longer than its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

bool identifier_ok(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

int compare_identifiers(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the larger one: "9" sorts before "10". This also
    // avoids converting to integers.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  // Plain byte order, so upper-case letters sort before lower-case ones.
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The url and signature of one entry, or what is missing.
Outcome<std::pair<std::string, std::string>> package_of(const nlohmann::json& entry, std::string_view where) {
  // A key that is absent, not a string or empty counts as missing.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto url = text("url");
  auto signature = text("signature");
  if (!url) return fail(fmt::format("The update manifest has no url for {}", where));
  if (!signature) return fail(fmt::format("The update manifest has no signature for {}", where));
  return std::pair{*url, *signature};
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  Version v;
  // Kept before the cuts below, so the text still includes the pre-release and build parts.
  v.text = std::string(text);
  // The build part is cut off first because it may contain dashes: in 1.2.3+a-b the dash does not
  // start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first dash separates; 1.0.0-a-b has the single identifier "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric identifier must pass number(), so "rc.01" is refused. Build identifiers have no
      // such rule: +001 is accepted.
      if (!identifier_ok(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major, v.minor = *minor, v.patch = *patch;
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release sorts before its release.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i)
    if (int c = compare_identifiers(a.prerelease[i], b.prerelease[i])) return c;
  // With equal leading identifiers the longer list is newer: 1.0.0-alpha sorts before
  // 1.0.0-alpha.1.
  if (a.prerelease.size() != b.prerelease.size()) return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
  return 0;
}

// Fixed when the program is built, not read from the machine; a manifest's platform keys must use
// these exact strings.
std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Outcome<std::optional<Release>> select_release(const nlohmann::json& manifest, std::string_view current,
                                               std::string_view target, std::string_view kind) {
  if (!manifest.is_object()) return fail("The update manifest is not a JSON object");
  auto version_it = manifest.find("version");
  if (version_it == manifest.end() || !version_it->is_string())
    return fail("The update manifest has no version");
  auto offered = Version::parse(version_it->get<std::string>());
  if (!offered) return fail(fmt::format("The update manifest's version {} is not a semantic version", version_it->get<std::string>()));
  auto running = Version::parse(current);
  if (!running) return fail(fmt::format("The running version {} is not a semantic version", current));
  // Equal precedence is no update either, so 1.2.0+2 is not offered to 1.2.0+1. This comes before
  // the search for a package, so a manifest that lacks this platform is an error only when its
  // version is newer.
  if (compare(*offered, *running) <= 0) return std::optional<Release>();

  Release r;
  r.version = offered->text;
  r.raw = manifest;
  // Notes and date are optional; a value of another type is ignored instead of failing the check.
  if (auto it = manifest.find("notes"); it != manifest.end() && it->is_string()) r.notes = it->get<std::string>();
  if (auto it = manifest.find("pub_date"); it != manifest.end() && it->is_string()) r.pub_date = it->get<std::string>();

  const nlohmann::json* entry = nullptr;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail("The update manifest's platforms is not an object");
    // The plain target wins when both keys exist; for kind "deb" the second key would be
    // linux-x86_64-deb.
    for (std::string key : {std::string(target), std::string(target) + "-" + std::string(kind)}) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        // A malformed entry ends the search with an error and does not fall through to the next
        // key or the top level.
        if (!it->is_object()) return fail(fmt::format("The update manifest's entry {} is not an object", key));
        // Points into `manifest`, which the caller keeps alive for the whole call.
        entry = &*it;
        r.entry = key;
        break;
      }
    }
  }
  // If just one of the two is at the top level, package_of gives the more exact message about the
  // other.
  if (!entry && !manifest.contains("url") && !manifest.contains("signature"))
    return fail(fmt::format("The update manifest has no package for {}", target));
  auto package = package_of(entry ? *entry : manifest, entry ? r.entry : std::string(target));
  if (!package) return fail(package.error());
  std::tie(r.url, r.signature) = package.value();
  const nlohmann::json& chosen = entry ? *entry : manifest;
  if (auto it = chosen.find("size"); it != chosen.end()) {
    // Refuses 12.5, "12" and -1. The unsigned test comes first because a value above the int64_t
    // range would look negative after the conversion.
    if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0))
      return fail(fmt::format("The update manifest's size for {} is not a number of bytes", entry ? r.entry : std::string(target)));
    r.size = it->get<uint64_t>();
  }
  return std::optional<Release>(std::move(r));
}

}  // namespace tessaran::updater
