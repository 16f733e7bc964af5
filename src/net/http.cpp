#include "net/http.h"

#include "net/address.h"
#include "support/settings.h"
#include "support/url.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaran::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer at a time: the easy handle and the multi handle that drives it
// (which holds the open connections and DNS answers; the easy handle keeps the
// TLS sessions).
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

void close_handle(Handle h) {
  if (h.multi) curl_multi_cleanup(h.multi);
  if (h.easy) curl_easy_cleanup(h.easy);
}

// Finished handles wait here for the next request: each keeps its open
// connections, TLS sessions and DNS answers, so a request to a host asked
// moments ago skips the connect and the handshake. A handle serves one
// transfer at a time; at most kIdle wait, the rest are closed. Handles are
// kept apart by the CA file they verified with: a connection or TLS session
// checked against other roots is never reused.
class HandlePool {
 public:
  Handle take(const std::string& ca_file) {
    std::vector<Handle> stale;
    std::optional<Handle> found;
    {
      std::lock_guard lock(mutex_);
      while (!idle_.empty() && !found) {
        auto [h, ca] = std::move(idle_.back());
        idle_.pop_back();
        if (ca == ca_file)
          found = h;
        else
          stale.push_back(h);
      }
    }
    for (Handle h : stale) close_handle(h);
    if (found) return *found;
    Handle h{curl_easy_init(), curl_multi_init()};
    if (!h.easy || !h.multi) {
      close_handle(h);
      return {};
    }
    return h;
  }

  void give(Handle h, std::string ca_file) {
    curl_easy_reset(h.easy);
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kIdle) {
        idle_.emplace_back(h, std::move(ca_file));
        return;
      }
    }
    close_handle(h);
  }

 private:
  static constexpr size_t kIdle = 8;
  std::mutex mutex_;
  std::vector<std::pair<Handle, std::string>> idle_;
};

// Never destroyed: requests may still finish on other threads while the
// program exits.
HandlePool& handles() {
  static auto* pool = new HandlePool;
  return *pool;
}

struct PooledHandle {
  explicit PooledHandle(std::string ca) : ca_file(std::move(ca)), h(handles().take(ca_file)) {}
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  ~PooledHandle() {
    if (!h.easy) return;
    if (broken)
      close_handle(h);
    else
      handles().give(h, std::move(ca_file));
  }
  std::string ca_file;
  Handle h;
  bool broken = false;  // still attached to its multi handle: never reused
};

// 0: no cap.
std::atomic<long long> g_stall_cap_ms{0};

// Bytes curl reads from a socket at once: a large body arrives in a few reads
// (each a system call, and a wait on the socket before it) instead of one per 16 KB.
constexpr long kReceiveBuffer = 256 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  const Request* request = nullptr;
  Response response;
  const std::function<bool(const Response&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  bool head_delivered = false;
  bool aborted = false;
  // A redirect to follow: its Location, once its head is complete. Its body is
  // dropped (past kRedirectBody the hop ends there).
  std::optional<std::string> location;
  uint64_t redirect_body = 0;
  bool sending = false;    // connected: the stall clock runs
  uint64_t received = 0;   // bytes of heads and bodies
  std::string ca_file;
  CURL* easy = nullptr;
  // What a callback of the caller threw: it must not unwind through libcurl,
  // which would keep the handle attached and its multi handle inside a
  // callback for good. Thrown again once the handle is released.
  std::exception_ptr thrown;

  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    if (on_head && *on_head && !(*on_head)(response)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

constexpr uint64_t kRedirectBody = 64 * 1024;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// At the end of a head: true when it is the answer's own (not an interim 1xx, and
// not a redirect to follow, whose Location is kept).
bool final_head(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return false;
  if (t.request->redirects == Redirects::Follow && is_redirect(status)) {
    auto location = t.response.header("Location");
    if (location && !location->empty()) {
      t.response.status = status;
      t.location = std::move(location);
      return false;
    }
  }
  return true;
}

// Runs `f` for a libcurl callback; an exception is kept in the transfer and the
// callback answers `stop`.
template <class F, class R>
R guarded(Transfer* t, R stop, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    t->thrown = std::current_exception();
    t->aborted = true;
    return stop;
  }
}

size_t header_line(Transfer* t, char* data, size_t n) {
  t->received += n;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or an interim 1xx): only the last one counts.
    t->response.headers.clear();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    // The head is complete: the caller sees it now, before any byte of the body
    // (which may never come).
    if (!t->head_delivered && final_head(*t) && !t->deliver_head()) return 0;
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  t->response.headers.push_back(
      {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return n;
}

size_t body_piece(Transfer* t, char* data, size_t n) {
  t->received += n;
  if (t->location) {
    t->redirect_body += n;
    return t->redirect_body > kRedirectBody ? 0 : n;
  }
  if (!t->deliver_head()) return 0;
  if (t->on_data) {
    if (!(*t->on_data)(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, size_t{0}, [&] { return header_line(t, data, size * count); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, size_t{0}, [&] { return body_piece(t, data, size * count); });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, 1, [&] {
    if (t->request->cancelled && t->request->cancelled()) {
      t->aborted = true;
      return 1;
    }
    return 0;
  });
}

// Runs once connected, before the request goes out: the stall clock starts.
int on_prereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->sending = true;
  return CURL_PREREQFUNC_OK;
}

// Kept connections outlive the request: no child process inherits them.
int on_socket(void*, curl_socket_t fd, curlsocktype) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// Adds the configured CA file to the verification store (system roots stay).
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_locations(store, t->ca_file.c_str(), nullptr) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Removes the query of every URL in a message (tokens and signatures live there).
std::string scrub(std::string message, const std::string& url) {
  if (const auto q = url.find('?'); q != std::string::npos) {
    const std::string query = url.substr(q);
    for (size_t at; (at = message.find(query)) != std::string::npos;) message.erase(at, query.size());
  }
  for (size_t from = 0; (from = message.find("://", from)) != std::string::npos;) {
    size_t end = from;
    while (end < message.size() && !std::isspace(static_cast<unsigned char>(message[end])) &&
           message[end] != '\'' && message[end] != '"' && message[end] != '?')
      ++end;
    if (end < message.size() && message[end] == '?') {
      size_t stop = end;
      while (stop < message.size() && !std::isspace(static_cast<unsigned char>(message[stop])) &&
             message[stop] != '\'' && message[stop] != '"')
        ++stop;
      message.erase(end, stop - end);
    }
    from = end;
  }
  return message;
}

// The request's stall limit (at least a second), under the tests' cap once the
// head has arrived.
std::chrono::milliseconds stall_limit_of(const Request& request, bool head_arrived) {
  std::chrono::milliseconds limit = std::max(request.stall_limit, std::chrono::seconds(1));
  if (const long long cap = g_stall_cap_ms.load(); cap > 0 && head_arrived)
    limit = std::min(limit, std::chrono::milliseconds(cap));
  return limit;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

// One request on a pooled handle: begin() sets it up, kick() moves it as far as
// it goes without waiting, finish() drives it to its end. The request and the
// callbacks outlive the exchange.
class Exchange {
 public:
  Exchange(const Request& request, const std::function<bool(const Response&)>* on_head,
           const std::function<bool(std::string_view)>* on_data)
      : request_(request), on_head_(on_head), on_data_(on_data) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() { release(); }

  // Nothing, or the failure that ends the request before it went out.
  std::optional<Error> begin();
  // A few steps while they need no wait (a loopback connect completes at once),
  // until the request is on its way.
  void kick() {
    for (int step = 0; step < 8 && !t_.sending; ++step) {
      int running = 0;
      if (curl_multi_perform(easy_->h.multi, &running) != CURLM_OK || !running) return;
      if (!t_.sending) curl_multi_poll(easy_->h.multi, nullptr, 0, 0, nullptr);
    }
  }
  Result finish();
  // After finish(): the Location of a redirect to follow.
  const std::optional<std::string>& redirect() const { return t_.location; }
  const url::Url& address() const { return address_->parsed; }

 private:
  // Detaches the handle from its multi handle; one that stays attached is
  // closed instead of going back to the pool.
  void release() {
    if (!added_) return;
    added_ = false;
    if (curl_multi_remove_handle(easy_->h.multi, easy_->h.easy) != CURLM_OK) easy_->broken = true;
  }

  const Request& request_;
  const std::function<bool(const Response&)>* on_head_;
  const std::function<bool(std::string_view)>* on_data_;
  // Outlives the handle's use of it.
  std::optional<TransferAddress> address_;
  std::optional<PooledHandle> easy_;
  Transfer t_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list_{nullptr, curl_slist_free_all};
  bool added_ = false;
};

std::optional<Error> Exchange::begin() {
  global_init();
  // libcurl connects to the host the parser read, which every check looked at.
  auto address = transfer_address(request_.url);
  if (!address) return Error{address.error()};
  address_.emplace(address.take());
  easy_.emplace(settings::get("ca_file", ""));
  if (!easy_->h.easy) return Error{"could not create an HTTP handle"};
  CURL* h = easy_->h.easy;
  const Request& request = request_;

  Transfer& t = t_;
  t.request = &request_;
  t.on_head = on_head_;
  t.on_data = on_data_;
  t.easy = h;

  curl_easy_setopt(h, CURLOPT_CURLU, address_->handle.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  t.ca_file = easy_->ca_file;
  if (!t.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  }

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // A proxy's answer to CONNECT is not the answer's head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));

  // Redirects are followed by Hops, each hop a request of its own.
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

  const std::string& method = request.method;
  const auto set_body = [&] {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  };
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    set_body();
  } else if (method != "GET" || !request.body.empty()) {
    // DELETE (and GET) carry a body only when there is one; PUT and PATCH always do.
    if (!request.body.empty() || (method != "GET" && method != "DELETE")) set_body();
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool has_expect = false, has_content_type = false;
  for (const auto& header : request.headers) {
    has_expect = has_expect || url::iequals_ascii(header.name, "Expect");
    has_content_type = has_content_type || url::iequals_ascii(header.name, "Content-Type");
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    list_.reset(curl_slist_append(list_.release(), line.c_str()));
  }
  // No one-second wait for "100 Continue" on larger bodies.
  if (!has_expect) list_.reset(curl_slist_append(list_.release(), "Expect:"));
  // A body without a named type is not claimed to be a form.
  if (!has_content_type)
    list_.reset(curl_slist_append(list_.release(), "Content-Type:"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list_.get());

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (request.cancelled) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  if (const CURLMcode added = curl_multi_add_handle(easy_->h.multi, h); added != CURLM_OK)
    return Error{curl_multi_strerror(added)};
  added_ = true;
  return std::nullopt;
}

Result Exchange::finish() {
  const Request& request = request_;
  Transfer& t = t_;
  CURL* h = easy_->h.easy;
  CURLM* multi = easy_->h.multi;
  CURLcode rc = CURLE_OK;
  bool stalled = false;
  auto stall = stall_limit_of(request, false);
  auto last_move = std::chrono::steady_clock::now();
  uint64_t moved = 0;
  for (;;) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      std::snprintf(errbuf_, sizeof errbuf_, "%s", curl_multi_strerror(mc));
      break;
    }
    if (!running) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      break;
    }
    // Stalled when no byte came or went for the limit once connected (the
    // connect has its own time-out).
    const auto now = std::chrono::steady_clock::now();
    stall = stall_limit_of(request, t.head_delivered);
    curl_off_t up = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
    const uint64_t count = t.received + static_cast<uint64_t>(up);
    if (count != moved || !t.sending) {
      moved = count;
      last_move = now;
    } else if (now - last_move >= stall) {
      stalled = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(stall - (now - last_move));
    // At least once a second, for the cancel check.
    const auto wait = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  release();
  if (t.thrown) std::rethrow_exception(t.thrown);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) t.response.effective_url = effective;

  // A redirect's head is all that is needed of it.
  if (t.location && !t.aborted) return std::move(t.response);
  if (rc == CURLE_OK && !stalled && !t.head_delivered) t.deliver_head();
  // The status of a head that arrived before the failure.
  const long status = t.head_delivered ? t.response.status : 0;
  if (t.aborted) return fail(Error{"transfer stopped by the receiver", false, true, status});
  if (stalled) return fail(Error{"transfer stalled: no data for " + duration_text(stall), true, false, status});
  if (rc != CURLE_OK) {
    std::string message = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    Error error{scrub(scrub(message, request.url), address_->parsed.href)};
    if (!t.response.effective_url.empty()) error.message = scrub(error.message, t.response.effective_url);
    error.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    error.status = status;
    return fail(std::move(error));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

namespace {

// The request of the hop a followed redirect (`status`, `location`) leads to from
// `sent` at `from`, under the rule of every address: https, or http to a loopback
// host, and never from https back to http. The body and the method go on only
// with 307 and 308 (and a 301 or 302 of anything but POST); the credentials stay
// with the origin they were given for.
Outcome<Request, Error> next_hop(const Request& sent, const url::Url& from, long status, const std::string& location) {
  auto resolved = resolve_reference(from.href, location);
  auto parsed = resolved ? url::parse(*resolved) : Outcome<url::Url>::failure("");
  if (!parsed) return fail(Error{"bad redirect location"});
  const url::Url& to = parsed.value();
  if (from.scheme == "https" && to.scheme != "https") return fail(Error{"redirect from https to http refused"});
  if (!url::transfer_allowed(to))
    return fail(Error{"redirect to " + to.scheme + "://" + to.host.value_or("") + " refused: only https, or http to a loopback host"});
  Request next = sent;
  next.url = to.href;
  const bool same_origin = from.scheme == to.scheme && from.host == to.host && from.port_or_default() == to.port_or_default();
  const bool to_get = (status == 303 && sent.method != "HEAD") || ((status == 301 || status == 302) && sent.method == "POST");
  if (to_get) {
    next.method = "GET";
    next.body.clear();
  }
  std::erase_if(next.headers, [&](const Header& h) {
    if (!same_origin && url::iequals_ascii(h.name, "Authorization")) return true;
    return to_get && h.name.size() >= 8 && url::iequals_ascii(std::string_view(h.name).substr(0, 8), "Content-");
  });
  return next;
}

// A request and the redirects it follows, one exchange per hop; the callbacks see
// the last answer only.
class Hops {
 public:
  Hops(const Request& request, const std::function<bool(const Response&)>* on_head,
       const std::function<bool(std::string_view)>* on_data)
      : first_(request), on_head_(on_head), on_data_(on_data), begun_(std::chrono::steady_clock::now()) {}

  std::optional<Error> begin() { return begin_hop(first_); }
  void kick() { exchange_->kick(); }

  Result finish() {
    for (int redirects = 0;; ++redirects) {
      Result result = exchange_->finish();
      if (!result || !exchange_->redirect()) return result;
      const Request& sent = hop_ ? *hop_ : first_;
      auto next = next_hop(sent, exchange_->address(), result.value().status, *exchange_->redirect());
      exchange_.reset();
      if (redirects >= first_.max_redirects) return fail(Error{"too many redirects"});
      if (!next) return fail(next.error());
      // The time-out bounds every hop together.
      if (first_.timeout) {
        const auto left = *first_.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - begun_);
        if (left.count() <= 0) return fail(Error{"operation timed out after following redirects", true});
        next.value().timeout = left;
      }
      hop_ = next.take();
      if (auto e = begin_hop(*hop_)) return fail(*e);
    }
  }

 private:
  std::optional<Error> begin_hop(const Request& request) {
    exchange_.emplace(request, on_head_, on_data_);
    return exchange_->begin();
  }

  const Request& first_;
  const std::function<bool(const Response&)>* on_head_;
  const std::function<bool(std::string_view)>* on_data_;
  const std::chrono::steady_clock::time_point begun_;
  std::optional<Request> hop_;  // the request of the hop after a redirect
  std::optional<Exchange> exchange_;
};

Result perform(const Request& request, const std::function<bool(const Response&)>* on_head,
               const std::function<bool(std::string_view)>* on_data) {
  Hops hops(request, on_head, on_data);
  if (auto e = hops.begin()) return fail(*e);
  return hops.finish();
}

}  // namespace

namespace testing {
void cap_stall_limit(std::optional<std::chrono::milliseconds> limit) {
  g_stall_cap_ms = limit ? std::max<long long>(limit->count(), 1) : 0;
}
}  // namespace testing

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (url::iequals_ascii(h.name, name)) return h.value;
  return std::nullopt;
}

Result send(const Request& request) { return perform(request, nullptr, nullptr); }

struct Started::State {
  State(Request r, std::function<bool(const Response&)> head, std::function<bool(std::string_view)> data)
      : request(std::move(r)), on_head(std::move(head)), on_data(std::move(data)) {
    exchange.emplace(request, &on_head, &on_data);
  }
  Request request;
  std::function<bool(const Response&)> on_head;
  std::function<bool(std::string_view)> on_data;
  std::optional<Hops> exchange;
  std::optional<Error> failed;
};

Started::Started(std::unique_ptr<State> state) : state_(std::move(state)) {}
Started::Started(Started&&) noexcept = default;
Started& Started::operator=(Started&&) noexcept = default;
Started::~Started() = default;

Result Started::finish() {
  if (state_->failed) return fail(*state_->failed);
  Result result = state_->exchange->finish();
  // The handle goes back to the pool now, for the next request.
  state_->exchange.reset();
  return result;
}

Started start(Request request, std::function<bool(const Response& head)> on_head,
              std::function<bool(std::string_view piece)> on_data) {
  auto state = std::make_unique<Started::State>(std::move(request), std::move(on_head), std::move(on_data));
  state->failed = state->exchange->begin();
  if (state->failed)
    state->exchange.reset();
  else
    state->exchange->kick();
  return Started(std::move(state));
}

Result stream(const Request& request, const std::function<bool(const Response& head)>& on_head,
              const std::function<bool(std::string_view piece)>& on_data) {
  return perform(request, &on_head, &on_data);
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string status_text(long status) {
  const auto reason = reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += url::encode_query_value(key);
    out += '=';
    out += url::encode_query_value(value);
  }
  return out;
}

}  // namespace tessaran::http
