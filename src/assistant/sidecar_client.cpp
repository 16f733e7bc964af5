/*
 * Sends JSON bodies by POST to the local model server and turns its answers into text. Both ways
 * pass request_url(), which keeps the address on the sidecar's host and port, and post_json().
 * sidecar_request() collects the whole answer and returns it only if it is JSON.
 * start_stream_request() sends the request and returns a step that reads the stream; the response
 * callbacks leave their findings in a shared Reading, from which that step forms the final error
 * text.
 */
#include "assistant/sidecar_client.h"

#include "assistant/sidecar.h"
#include "assistant/sse.h"
#include "net/http.h"
#include "support/json_text.h"
#include "support/url.h"
#include "support/utf8.h"

#include <fmt/format.h>

namespace tessaran::assistant {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestLimit = 120s;
constexpr auto kStreamLimit = 300s;
constexpr size_t kErrorBodyBytes = 300;
constexpr size_t kParseErrorBodyBytes = 200;
// Enough of an error body for its 300-byte cut.
constexpr size_t kErrorBodyKeep = 64 * 1024;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The JSON reader's description of why `text` is not JSON (with its line and column).
std::string parse_error_text(const std::string& text) {
  try {
    const auto parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return "not one JSON value";
}

std::string status_text(long status) {
  auto reason = http::reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

// The request address, or the refusal of a path that could leave it.
Outcome<std::string> request_url(const std::string& path) {
  // The leading slash matters: a path such as "@other/" would turn the host and port before it
  // into user info and make "other" the host.
  if (path.empty() || path.front() != '/' || path.find_first_of("\r\n") != std::string::npos)
    return Outcome<std::string>::failure("Invalid path: it must start with \"/\" and hold no line break");
  std::string address = sidecar_base_url() + path;
  auto parsed = url::parse(address);
  const url::Url* u = parsed ? &parsed.value() : nullptr;
  // The joined address is what gets checked, not the path alone; one that does not parse is
  // refused too.
  if (!u || u->host != kSidecarHost || u->port_or_default() != sidecar_port())
    return Outcome<std::string>::failure("Invalid path: " + path);
  return address;
}

http::Request post_json(std::string address, std::string body, std::chrono::seconds limit) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(address);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.timeout = limit;
  // The whole-exchange bound is the limit; a model may think for long between pieces.
  req.stall_limit = limit;
  // A redirect is not followed, so the body goes nowhere else; its 3xx status reaches the callers,
  // which report it as an error.
  req.redirects = http::Redirects::None;
  return req;
}

}  // namespace

Outcome<std::string> sidecar_request(const std::string& path, const nlohmann::json& body) {
  using Result = Outcome<std::string>;
  auto address = request_url(path);
  if (!address) return address;

  // Tells a request that got no answer from an answer that broke off, since the two have different
  // error texts.
  bool got_head = false;
  long status = 0;
  std::string text;
  auto result = http::stream(
      post_json(address.take(), body.dump(), kRequestLimit),
      [&](const http::Response& head) {
        got_head = true;
        status = head.status;
        return true;
      },
      [&](std::string_view piece) {
        text.append(piece);
        return true;
      });
  if (auto* e = result.error_if()) {
    if (!got_head) return Result::failure(fmt::format("llama-server request failed: {}", e->message));
    return Result::failure(fmt::format("Failed to read response: {}", e->message));
  }
  // Invalid bytes are replaced first, so that the error texts and the returned text are UTF-8.
  text = utf8::lossy(text);
  if (status < 200 || status > 299)
    return Result::failure(
        fmt::format("llama-server returned {}: {}", status_text(status), utf8::cut(text, kErrorBodyBytes)));
  // The body goes on as its own text, which the page parses: any JSON value
  // arrives as JSON.parse gives it, however large, deep or unusual its numbers.
  if (is_json_text(text)) {
    // JSON.parse refuses a leading byte order mark, so it is taken off.
    if (text.starts_with(kBom)) text.erase(0, kBom.size());
    return text;
  }
  return Result::failure(
      fmt::format("Failed to parse JSON: {} — body: {}", parse_error_text(text), utf8::cut(text, kParseErrorBodyBytes)));
}

std::function<std::optional<std::string>()> start_stream_request(const std::string& path, nlohmann::json body,
                                                                 const StreamCallbacks& callbacks) {
  using Finish = std::function<std::optional<std::string>()>;
  if (body.is_null()) body = nlohmann::json::object();
  if (!body.is_object())
    return [] { return std::optional<std::string>("Invalid body: a stream request body must be a JSON object or null"); };
  // Overwrites any "stream" value from the caller; body is this function's own object.
  body["stream"] = true;
  auto address = request_url(path);
  // Like the refusal of a wrong body, this surfaces only when the returned step runs, and on_done
  // is not called for it.
  if (!address) return [error = address.error()] { return std::optional<std::string>(error); };

  struct Reading {
    bool got_head = false, done = false;
    long status = 0;
    std::string error_body;
    LineSplitter lines;
  };
  auto r = std::make_shared<Reading>();
  // The response callbacks hold only a raw pointer to the Reading, which is why the returned step
  // must own r along with started.
  auto started = std::make_shared<http::Started>(http::start(
      post_json(address.take(), body.dump(), kStreamLimit),
      [r = r.get()](const http::Response& head) {
        r->got_head = true;
        r->status = head.status;
        return true;
      },
      [r = r.get(), &callbacks](std::string_view piece) {
        if (r->status < 200 || r->status > 299) {
          // Bytes past 64 KiB are read and dropped; returning true lets the answer run to its end.
          if (r->error_body.size() < kErrorBodyKeep)
            r->error_body.append(piece.substr(0, kErrorBodyKeep - r->error_body.size()));
          return true;
        }
        r->lines.feed(piece);
        while (auto line = r->lines.next()) {
          auto parsed = parse_sse_line(*line);
          if (parsed.kind == SseLine::Done) {
            // Returning false stops the transfer, which may make finish() report an error; done
            // marks this as the normal end, so that error is ignored.
            r->done = true;
            return false;
          }
          if (parsed.kind == SseLine::Delta) callbacks.on_delta(parsed.delta);
        }
        return true;
      }));
  return Finish([r, started, &callbacks]() -> std::optional<std::string> {
    auto result = started->finish();
    auto* error = result.error_if();
    // Without a response head on_done is not called; the error text is only returned.
    if (!r->got_head)
      return fmt::format("llama-server stream request failed: {}", error ? error->message : "no response");
    std::optional<std::string> end;
    if (r->status < 200 || r->status > 299) {
      // A body that could not be read whole is taken as empty.
      std::string text = error ? std::string() : utf8::lossy(r->error_body);
      end = fmt::format("llama-server returned {}: {}", status_text(r->status), utf8::cut(text, kErrorBodyBytes));
    } else if (!r->done && error) {
      // A stream that ends without "[DONE]" and without a transfer error does not come here and
      // counts as complete.
      end = fmt::format("SSE read error: {}", error->message);
    }
    callbacks.on_done(end);
    return end;
  });
}

std::optional<std::string> sidecar_stream_request(const std::string& path, nlohmann::json body,
                                                  const StreamCallbacks& callbacks) {
  return start_stream_request(path, std::move(body), callbacks)();
}

}  // namespace tessaran::assistant
