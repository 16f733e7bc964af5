/*
 * Parses absolute URLs in the manner of the WHATWG URL Standard and holds the percent-coding
 * helpers around it. parse() trims the input and runs it through a state machine that fills a
 * Record byte by byte; parse_host() turns the host text into a canonical name or address, and
 * finish() joins the parts into a Url with its href. A failure ends the parse at once with one of
 * the constant texts below. The functions share no changing state, so calls do not affect each
 * other.
 */
#include "support/url.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace tessaran::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Failure reasons.
constexpr const char* kRelative = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainChar = "invalid domain character";
constexpr const char* kBadIdn = "invalid international domain name";

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }


// ---- percent-encode sets (bytes; >= 0x80 is always encoded) ----

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// '%' is in none of these sets, so escapes already in the input stay as written and are not
// encoded twice.
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

void append_encoded(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

template <typename InSet>
void append_with_set(std::string& out, unsigned char c, InSet in_set) {
  if (in_set(c))
    append_encoded(out, c);
  else
    out += static_cast<char>(c);
}

// ---- schemes ----

bool is_special(std::string_view scheme) {
  // Special schemes take '\' as '/', have their host read as a domain or IP address instead of
  // opaque text, and end up with a path of at least "/". The scheme must be in lower case.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// ---- hosts ----

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// An opaque host may keep a '%'. A domain has been percent-decoded by the time of this test, so a
// '%' that is left is refused.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Gives n + 1 views for n dots, so the result is never empty and back() is valid: "1.2." gives
// "1", "2" and "". The views point into s, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; values saturate above 2^32 (all of which fail later).
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // "0x10" is 16, "010" is 8, "0x" alone is 0 because no digits are left, and "08" fails because 8
  // is no octal digit.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  // The cap keeps the product within 64 bits however long the input is: at most 2^40 * 16 + 15. It
  // lies above 2^32, so a capped value still fails the range checks in parse_ipv4.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four numbers; the last fills all the bytes the others leave. "127.1" gives (127 <<
// 24) + 1, which is 127.0.0.1.
std::optional<uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  uint64_t last = numbers.back();
  // With k numbers the last one has 5 - k bytes: after one other number it must be below 2^24,
  // after three below 256. This also keeps the sum within 32 bits, so the cast at the end loses
  // nothing.
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialise_ipv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

using Ipv6 = std::array<uint16_t, 8>;

// Takes the text between the brackets. piece is the index of the next of the eight 16-bit pieces,
// and compress is the index of the first piece after a "::", which itself takes up one piece. at()
// gives -1 past the end, so looking ahead needs no bounds check.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read turn out to start a dotted IPv4 tail, so they are read again as
      // decimal. The tail fills two pieces, hence piece may be 6 at most.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end and leaves zeros in between. For "::1", piece is
    // 2 and compress is 1, so one swap takes the 1 from index 1 to index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // best starts at 1, so a lone zero piece is not compressed, and a tie keeps the earlier run.
    // 1:0:0:2:0:0:0:3 gives best 3 and compress 4, written as [1:0:0:2::3].
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    constexpr char kLowerHex[] = "0123456789abcdef";
    std::string piece;
    unsigned v = a[i];
    do {
      piece.insert(piece.begin(), kLowerHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

struct HostResult {
  std::string host;
  const char* error = nullptr;
};

// Neither decodes nor lower-cases: the host of a non-special scheme keeps its letter case and its
// escapes.
HostResult parse_opaque_host(std::string_view in) {
  std::string out;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (is_forbidden_host(c)) return {{}, kBadDomainChar};
    append_with_set(out, c, in_c0_control_set);
  }
  return {std::move(out)};
}

// The host parser. `in` is non-empty unless `opaque`.
HostResult parse_host(std::string_view in, bool opaque) {
  // Brackets mean IPv6 for both kinds of host, so this comes before the opaque branch.
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return {{}, kBadIpv6};
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return {{}, kBadIpv6};
    return {serialise_ipv6(*v6)};
  }
  if (opaque) return parse_opaque_host(in);
  // Decoding comes before the checks below, so "%41" counts as "a" and "%2F" is refused like a
  // plain '/'.
  std::string domain = percent_decode(in);
  // Domain to ASCII, ASCII only: lower-casing is all it does for ASCII input.
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return {{}, kBadIdn};
    c = to_lower(c);
  }
  if (domain.empty()) return {{}, kEmptyHost};
  for (char c : domain)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return {{}, kBadDomainChar};
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return {{}, kBadIpv4};
    return {serialise_ipv4(*v4)};
  }
  return {std::move(domain)};
}

// ---- paths ----

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// A dot may be written as "%2e" in either letter case. The path set leaves '%' alone, so such a
// segment reaches this test as it was typed.
bool is_single_dot(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// The URL record while parsing.
struct Record {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  bool opaque_path = false;
  std::string opaque;               // the path when opaque_path
  std::vector<std::string> segments;  // the path otherwise
  std::optional<std::string> query, fragment;

  void shorten_path() {
    if (scheme == "file" && segments.size() == 1 && is_normalized_windows_drive_letter(segments[0]))
      return;
    if (!segments.empty()) segments.pop_back();
  }
};

// Which part of the input parse() is in. A state that meets a byte belonging to the next one steps
// back, so that the next one reads it again.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

Url finish(Record&& r) {
  Url u;
  u.scheme = std::move(r.scheme);
  u.username = std::move(r.username);
  u.password = std::move(r.password);
  u.host = std::move(r.host);
  u.port = r.port;
  if (r.opaque_path) {
    u.path = std::move(r.opaque);
  } else {
    for (const auto& seg : r.segments) {
      u.path += '/';
      u.path += seg;
    }
  }
  u.query = std::move(r.query);
  u.fragment = std::move(r.fragment);

  std::string& h = u.href;
  h = u.scheme + ":";
  if (u.host) {
    h += "//";
    if (!u.username.empty() || !u.password.empty()) {
      h += u.username;
      if (!u.password.empty()) h += ":" + u.password;
      h += '@';
    }
    h += *u.host;
    if (u.port) h += ":" + std::to_string(*u.port);
  }
  // Without a host, a path that begins with an empty segment would put "//" after the scheme and
  // read back as a host. "foo:/.//bar" has the segments "" and "bar", so its path is "//bar" and
  // the href needs the "/." in front.
  if (!u.host && !r.opaque_path && r.segments.size() > 1 && r.segments[0].empty()) h += "/.";
  h += u.path;
  if (u.query) h += "?" + *u.query;
  if (u.fragment) h += "#" + *u.fragment;
  return u;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Gives 0 when neither the URL nor its scheme has a port.
uint16_t Url::port_or_default() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

// There is no base URL, so input without a scheme fails. p is the current index and c the byte
// there. The loop adds 1 after each state, so --p makes the next state read the same byte again
// and ++p skips one.
Outcome<Url> parse(std::string_view raw) {
  // Strip leading/trailing C0 control or space; remove ASCII tab or newline.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining_starts_with = [&](std::ptrdiff_t i, char ch) { return at(i + 1) == ch; };

  Record url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  bool special = false;

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (!is_alpha(c)) return fail(kRelative);  // no scheme state, no base
        buffer += to_lower(static_cast<char>(c));
        state = State::Scheme;
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return fail(kRelative);  // no scheme state, no base
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_with_set(password_token_seen ? url.password : url.username,
                            static_cast<unsigned char>(ch), in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // A ':' inside brackets belongs to the address, so in "[::1]:80" only the last one ends
        // the host.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          auto host = parse_host(buffer, !special);
          if (host.error) return fail(host.error);
          url.host = std::move(host.host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return fail(kEmptyHost);
          auto host = parse_host(buffer, !special);
          if (host.error) return fail(host.error);
          url.host = std::move(host.host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked after each digit, so port cannot overflow however many digits follow.
              if (port > 65535) return fail(kBadPort);
            }
            if (default_port(url.scheme) == port)
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(kBadPort);
        }
        break;

      case State::File:
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer is kept: it becomes the first segment
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (host.error) return fail(host.error);
            if (host.host == "localhost") host.host.clear();
            url.host = std::move(host.host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // A ".." at the end leaves an empty last segment: "/a/b/.." becomes "/a/". In
            // "/a/../b" the next segment follows instead, which gives "/b".
            if (!slash) url.segments.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.segments.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // '|' is not in the path set, so a drive written as "C|" arrives here unencoded and
            // becomes "C:".
            if (url.scheme == "file" && url.segments.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          append_with_set(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          const int next = at(p + 1);
          // Only a space right before the query or fragment is encoded; those at the end of the
          // input were trimmed at the start.
          url.opaque += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_with_set(url.opaque, static_cast<unsigned char>(c), in_c0_control_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          // query has a value here, because each move to this state first sets it to an empty
          // string; that also keeps a "?" with nothing after it in the href.
          append_with_set(*url.query, static_cast<unsigned char>(c),
                          special ? in_special_query_set : in_query_set);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_with_set(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
    if (p >= n) break;
  }
  return finish(std::move(url));
}

namespace {
// Works on bytes, so a character of several UTF-8 bytes becomes several escapes: 0xC3 0xA9 gives
// %C3%A9.
std::string encode_unreserved(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += ch;
    else
      append_encoded(out, c);
  }
  return out;
}
}  // namespace

// A '/' becomes %2F, so the value stays one segment.
std::string encode_path_segment(std::string_view s) { return encode_unreserved(s); }

// '&', '=' and '+' are encoded and a space becomes %20, so the value reads back the same whether
// or not the reader takes '+' for a space.
std::string encode_query_value(std::string_view s) { return encode_unreserved(s); }

// Decodes in one pass: "%2541" gives "%41", and a "%2B" gives a '+' that stays one even with
// plus_is_space.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without two hex digits after it, the '%' is copied like another byte, so decoding cannot
    // fail.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += plus_is_space && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Compares exact text, so it expects the host as parse() writes it: "127.1" and
// "[0:0:0:0:0:0:0:1]" match only in their canonical forms.
bool is_loopback_host(std::string_view serialised_host) {
  return serialised_host == "localhost" || serialised_host == "127.0.0.1" ||
         serialised_host == "[::1]";
}

// https may go to any host and http only to a loopback one; other schemes are refused.
bool transfer_allowed(const Url& u) {
  return u.scheme == "https" || (u.scheme == "http" && u.host && is_loopback_host(*u.host));
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

}  // namespace tessaran::url
