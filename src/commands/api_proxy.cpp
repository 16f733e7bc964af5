#include "commands/api_proxy.h"

#include "auth/session.h"
#include "commands/registry.h"
#include "net/http.h"
#include "support/app_handle.h"
#include "support/json_text.h"
#include "support/log.h"
#include "support/url.h"
#include "support/utf8.h"

#include <iconv.h>
#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <mutex>
#include <variant>

namespace tessaran {
namespace {

constexpr const char* kApiProxyTarget = "tessaran_desktop_lib::commands::api_proxy";
constexpr const char* kBom = "\xEF\xBB\xBF";
// The largest reply body the proxy reads: it holds a body whole, and checks and
// hands it on in a few copies. A declared length within it is reserved up front.
constexpr size_t kMaxBody = size_t(64) << 20;
constexpr const char* kBodyTooLarge = "応答が大きすぎるため読み込めません（上限 64 MB）";
// The token step refreshes an ID token with less than this left.
constexpr auto kRefreshMargin = std::chrono::seconds(300);
// The streamed answer: its whole exchange, and how long it may go without a byte
// (its first one too) before it ends as stalled.
constexpr auto kStreamTimeout = std::chrono::seconds(120);
constexpr auto kStreamQuiet = std::chrono::seconds(30);

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  auto ct = lower(*content_type);
  auto at = ct.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  auto v = ct.substr(at + 8);
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(v.begin());
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> decode_with_iconv(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, o - buf);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An undecodable or truncated sequence: one replacement, one byte skipped.
      out += utf8::kReplacement;
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  // glibc's UTF-8 decoders (under names other than "utf-8") pass sequences
  // beyond U+10FFFF on as they are.
  if (auto fixed = utf8::repaired(out)) return std::move(*fixed);
  return out;
}

struct Member {
  const char* method;
  bool has_body;
  bool bare_ok_when_empty;  // {"status":"ok"} for an empty non-JSON 2xx body
  const char* tag;
};

http::Request backend_request(const char* method, std::string url, const std::string& token,
                              std::chrono::seconds timeout) {
  http::Request req;
  req.method = method;
  req.url = std::move(url);
  req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  req.timeout = timeout;
  // A slow answer within the time-out is not a stall.
  req.stall_limit = std::max(req.stall_limit, timeout);
  req.redirects = http::Redirects::Follow;
  req.max_redirects = 10;
  return req;
}

// A header name is an RFC 9110 token.
bool is_header_token(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

// The caller's headers to send. The proxy's own (Authorization, Content-Type) keep
// their values and the framing ones stay the HTTP client's; a malformed header is
// the failure text.
std::optional<std::string> caller_headers(const std::map<std::string, std::string>& headers,
                                          std::vector<http::Header>& out) {
  static constexpr std::string_view kOwn[] = {"authorization", "content-type", "host", "content-length",
                                              "transfer-encoding", "connection"};
  for (const auto& [name, value] : headers) {
    if (!is_header_token(name)) return std::string("Invalid header name");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return "Invalid value of header " + name;
    bool own = false;
    for (auto o : kOwn) own |= url::iequals_ascii(name, o);
    if (!own) out.push_back({name, value});
  }
  return std::nullopt;
}

Reply failure_text(long status, const std::string& text) {
  return Reply::err(std::to_string(status) + ": " + std::string(utf8::first_chars(text, 500)));
}

bool declares_other_charset(const std::optional<std::string>& content_type) {
  const auto charset = charset_of(content_type);
  return charset && *charset != "utf-8" && *charset != "utf8";
}

// Whether the bytes are UTF-8 JSON by simdjson, which checks the encoding and the
// grammar in one vectorised pass. It accepts a subset of what is_json_text does
// (it refuses a leading BOM, integers beyond 64 bits, deep nesting): a body it
// refuses takes the long way, repair and is_json_text, with the same outcome as
// before. The string is given the parser's padding when it lacks it.
// Parsers kept between bodies with the room they grew to, so that a body is not
// checked in fresh memory (several times its size) each time; a few are kept,
// and none that grew past kKeptCapacity.
class Parsers {
 public:
  std::unique_ptr<simdjson::dom::parser> take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return std::make_unique<simdjson::dom::parser>();
    auto p = std::move(kept_.back());
    kept_.pop_back();
    return p;
  }
  void give(std::unique_ptr<simdjson::dom::parser> p) {
    if (p->capacity() > kKeptCapacity) return;
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) kept_.push_back(std::move(p));
  }

 private:
  static constexpr size_t kKept = 2, kKeptCapacity = size_t(2) << 20;
  std::mutex mutex_;
  std::vector<std::unique_ptr<simdjson::dom::parser>> kept_;
};

bool simd_json_valid(std::string& bytes) {
  static auto* parsers = new Parsers;  // requests may still end while the program exits
  if (bytes.capacity() - bytes.size() < simdjson::SIMDJSON_PADDING) bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
  auto parser = parsers->take();
  const bool valid = parser->parse(bytes.data(), bytes.size(), /*realloc_if_needed=*/false).error() == simdjson::SUCCESS;
  parsers->give(std::move(parser));
  return valid;
}

// What one call sends, once its arguments, URL and token are settled.
struct Prepared {
  http::Request request;
  std::string url;
  bool with_status = false;
};

// What the answer brought: its head and its body's bytes.
struct Collected {
  std::optional<http::Response> head;
  std::string bytes;
  bool too_large = false;  // over kMaxBody, declared or as it arrived

  bool on_head(const http::Response& r) {
    head = r;
    // A declared length is room made once (a lying one costs only the reserve).
    if (auto length = r.header("content-length")) {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size()) {
        if (n > kMaxBody) {
          too_large = true;
          return false;
        }
        bytes.reserve(n + simdjson::SIMDJSON_PADDING);
      }
    }
    return true;
  }
  bool on_data(std::string_view piece) {
    if (piece.size() > kMaxBody - bytes.size()) {
      too_large = true;
      return false;
    }
    bytes.append(piece);
    return true;
  }
};

// Steps 1 to 4 with the given token step: the request, or the answer of a call
// that ends before one is sent (nothing when the token step cannot answer now).
template <class TokenStep>
std::optional<std::variant<Prepared, Reply>> prepare(CommandContext& c, const Member& m, TokenStep token_step) {
  auto path = c.args.get<std::string>("path");
  nlohmann::json body;
  if (m.has_body) body = c.args.value("body");
  const auto headers = c.args.opt<std::map<std::string, std::string>>("headers");
  const bool with_status = c.args.opt<bool>("withStatus").value_or(false);
  auto url = backend_url(api_base_url(*c.state), path);
  if (!url) return Reply::err(url.error());
  std::vector<http::Header> extra;
  if (headers)
    if (auto e = caller_headers(*headers, extra)) return Reply::err(*e);
  std::optional<Outcome<std::string>> token = token_step(*c.state);
  if (!token) return std::nullopt;
  if (!*token) return Reply::err(token->error());

  Prepared p;
  p.request = backend_request(m.method, url.value(), token->value(), proxy_timeout(m.method, path));
  for (auto& h : extra) p.request.headers.push_back(std::move(h));
  if (m.has_body) p.request.body = body.dump();
  p.url = url.take();
  p.with_status = with_status;
  return p;
}

// Steps 5 to 9 once the exchange has ended.
Reply conclude(const Member& m, const Prepared& p, Collected& got, const http::Result& result) {
  if (got.too_large) return Reply::err(kBodyTooLarge);
  if (auto* e = result.error_if()) {
    if (!got.head) return Reply::err("Network error: " + e->message);
    return Reply::err("Failed to read response: " + e->message);
  }
  const long status = got.head->status;
  const auto content_type = got.head->header("content-type");
  std::string& bytes = got.bytes;
  const bool plain_json = status >= 200 && status <= 299 && !declares_other_charset(content_type) && simd_json_valid(bytes);
  std::string text = plain_json ? std::move(bytes) : decode_body(std::move(bytes), content_type);
  TLOG_INFO(kApiProxyTarget, "{}{} -> {}", m.tag, p.url, status);
  TLOG_DEBUG(kApiProxyTarget, "{}body: {}", m.tag, utf8::first_chars(text, 200));
  if (status < 200 || status > 299) return failure_text(status, text);
  // A JSON body is answered as its own text once validated; the page parses it.
  if (plain_json || is_json_text(text)) {
    if (text.compare(0, 3, kBom) == 0) text.erase(0, 3);
    // {data, status} for a caller that asks for the status of the success.
    if (p.with_status) return Reply::ok_raw("{\"data\":" + text + ",\"status\":" + std::to_string(status) + "}");
    return Reply::ok_raw(std::move(text));
  }
  nlohmann::json data = {{"status", "ok"}};
  if (!m.bare_ok_when_empty || !text.empty()) data["raw"] = std::move(text);
  if (p.with_status) return Reply::ok({{"data", std::move(data)}, {"status", status}});
  return Reply::ok(data);
}

Reply exchange(const Member& m, const Prepared& p) {
  Collected got;
  auto result = http::stream(
      p.request, [&](const http::Response& r) { return got.on_head(r); },
      [&](std::string_view piece) { return got.on_data(piece); });
  return conclude(m, p, got, result);
}

Reply proxy(CommandContext& c, const Member& m) {
  auto prepared = prepare(c, m, [](const AppState& s) { return std::optional(valid_id_token(s)); });
  if (auto* r = std::get_if<Reply>(&*prepared)) return std::move(*r);
  return exchange(m, std::get<Prepared>(*prepared));
}

// The ID token when the token step would return it as it is, without a refresh.
std::optional<Outcome<std::string>> token_without_refresh(const AppState& state) {
  auto lock = state.auth->lock();
  const auto& a = *lock;
  if (!a.id_token || !a.refresh_token || !a.expires_at || *a.expires_at - BootClock::now() < kRefreshMargin)
    return std::nullopt;
  return Outcome<std::string>(*a.id_token);
}

// A call to a plain-http backend (a local server) prepares and sends its request
// from the calling thread when nothing there can wait (a body of modest size, a
// token that needs no refresh), so that the hand-off to the pool overlaps the
// server's work; any other call runs whole on the pool.
CommandRest start_proxy(CommandContext& c, const Member& m) {
  const auto whole = [&c, &m] { return proxy(c, m); };
  if (api_base_url(*c.state).rfind("http:", 0) != 0) return whole;
  if (m.has_body && c.args.raw("body").size() > kStartedBodyLimit) return whole;
  auto prepared = prepare(c, m, token_without_refresh);
  if (!prepared) return whole;
  if (auto* r = std::get_if<Reply>(&*prepared)) return [r = std::move(*r)] { return r; };
  auto p = std::make_shared<Prepared>(std::move(std::get<Prepared>(*prepared)));
  auto got = std::make_shared<Collected>();
  auto started = std::make_shared<http::Started>(http::start(
      p->request, [got = got.get()](const http::Response& r) { return got->on_head(r); },
      [got = got.get()](std::string_view piece) { return got->on_data(piece); }));
  return [&m, p, got, started] { return conclude(m, *p, *got, started->finish()); };
}

Reply api_stream_post(CommandContext& c) {
  auto path = c.args.get<std::string>("path");
  auto body = c.args.value("body");
  auto url = backend_url(api_base_url(*c.state), path);
  if (!url) return Reply::err(url.error());
  auto token = valid_id_token(*c.state);
  if (!token) return Reply::err(token.error());

  auto req = backend_request("POST", url.value(), token.value(), kStreamTimeout);
  req.stall_limit = kStreamQuiet;
  req.headers.push_back({"Accept", "text/event-stream"});
  req.body = body.dump();

  std::optional<long> status;
  std::optional<std::string> content_type;
  std::string failure_body;
  SseSplitter splitter;
  auto result = http::stream(
      req,
      [&](const http::Response& r) {
        status = r.status;
        content_type = r.header("content-type");
        return true;
      },
      [&](std::string_view piece) {
        if (*status < 200 || *status > 299) {
          failure_body.append(piece);
          return true;
        }
        for (auto& block : splitter.feed(piece)) {
          if (block.compare(0, 6, "data: ") != 0) continue;
          if (!is_json_text(std::string_view(block).substr(6))) continue;
          block.erase(0, block.compare(6, 3, kBom) == 0 ? 9 : 6);
          c.app->emit_json("chat-stream", std::move(block));
        }
        return true;
      });
  auto* error = result.error_if();
  if (error) TLOG_WARN(kApiProxyTarget, "[api_stream_post] {} ended: {}", url.value(), error->message);
  if (!status) return Reply::err("Network error: " + (error ? error->message : std::string("no reply")));
  if (*status < 200 || *status > 299) {
    if (error) failure_body.clear();  // an unreadable body counts as empty
    return failure_text(*status, decode_body(failure_body, content_type));
  }
  if (error) c.app->emit("chat-stream", {{"type", "error"}, {"message", "Stream error: " + error->message}});
  return Reply::ok(nullptr);
}

}  // namespace

Outcome<std::string> valid_id_token(const AppState& state, std::string_view refresh_prefix,
                                    const std::optional<std::string>& account) {
  // Memory only; after a sign-out or sign-in meanwhile, this call still uses the
  // token its own refresh returned.
  auto token = auth::refresh_session_token(state, /*save_rotated=*/false, account);
  if (!token) {
    const std::string& why = token.error().message;
    return fail(why == auth::kNotAuthenticated || why == auth::kOtherAccount ? why : std::string(refresh_prefix) + why);
  }
  return std::move(token.value().id_token);
}

std::chrono::seconds proxy_timeout(std::string_view method, std::string_view path) {
  if (method == "POST" && (path.rfind("/v1/chat/", 0) == 0 || path.rfind("/imports/youtube", 0) == 0))
    return std::chrono::seconds(120);
  return std::chrono::seconds(30);
}

Outcome<std::string> backend_url(const std::string& base, std::string_view path) {
  const auto refused = fail("Invalid API path");
  if (path.empty() || path.front() != '/') return refused;
  for (char ch : path)
    if (ch == '\r' || ch == '\n' || ch == '\0') return refused;
  std::string full = base + std::string(path);
  auto b = url::parse(base);
  auto f = url::parse(full);
  if (!b || !f) return refused;
  const auto& bu = b.value();
  const auto& fu = f.value();
  // The bearer token goes only to the backend's own origin.
  if (bu.scheme != fu.scheme || bu.host != fu.host || bu.port_or_default() != fu.port_or_default() ||
      !fu.username.empty() || !fu.password.empty())
    return refused;
  return full;
}

namespace {
std::optional<std::string> decode_charset(std::string_view bytes, const std::optional<std::string>& content_type) {
  auto charset = charset_of(content_type);
  if (charset && *charset != "utf-8" && *charset != "utf8") return decode_with_iconv(bytes, *charset);
  return std::nullopt;
}
}  // namespace

std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type) {
  if (auto text = decode_charset(bytes, content_type)) return std::move(*text);
  return utf8::lossy(bytes);
}

std::string decode_body(std::string&& bytes, const std::optional<std::string>& content_type) {
  if (auto text = decode_charset(bytes, content_type)) return std::move(*text);
  auto repaired = utf8::repaired(bytes);
  return repaired ? std::move(*repaired) : std::move(bytes);
}

std::vector<std::string> SseSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<std::string> blocks;
  size_t start = 0;
  // A block that arrives in many pieces is searched once, not from its start again each time.
  for (size_t at; (at = pending_.find("\n\n", std::max(start, searched_))) != std::string::npos; start = at + 2)
    blocks.push_back(utf8::lossy(std::string_view(pending_).substr(start, at - start)));
  pending_.erase(0, start);
  searched_ = pending_.empty() ? 0 : pending_.size() - 1;
  return blocks;
}

void register_api_proxy(CommandTable& t) {
  static const Member get{"GET", false, false, "[api_get] "};
  static const Member post{"POST", true, false, "[api_post] "};
  static const Member put{"PUT", true, true, "[api_put] "};
  static const Member patch{"PATCH", true, false, "[api_patch] "};
  static const Member del{"DELETE", false, true, "[api_delete] "};
  t.add_started("api_get", [](CommandContext& c) { return start_proxy(c, get); });
  t.add_started("api_post", [](CommandContext& c) { return start_proxy(c, post); });
  t.add_started("api_put", [](CommandContext& c) { return start_proxy(c, put); });
  t.add_started("api_patch", [](CommandContext& c) { return start_proxy(c, patch); });
  t.add_started("api_delete", [](CommandContext& c) { return start_proxy(c, del); });
  t.add("api_stream_post", api_stream_post);
}

}  // namespace tessaran
