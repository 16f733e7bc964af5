// A small in-process HTTP/1.1 server on the loopback interface (optionally over
// TLS with a throw-away self-signed certificate): one request per connection,
// every request recorded as it arrived on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaran::testing {

struct RawRequest {
  std::string method, target;
  std::string head;  // request line and headers as sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Names compare without regard to case and the first match wins. An absent header and an empty
  // one both give an empty string.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    return {};
  }
  // Without the header the length is 0; a value that does not start with a number makes stoul
  // throw.
  size_t content_length() const {
    const std::string length = header("Content-Length");
    return length.empty() ? 0 : std::stoul(length);
  }
};

// The request line and headers of a head without its closing blank line.
inline RawRequest parse_head(std::string head) {
  RawRequest r;
  r.head = std::move(head);
  const auto line_end = r.head.find("\r\n");
  const std::string line = r.head.substr(0, line_end);
  r.method = line.substr(0, line.find(' '));
  // The target is what lies between the first and the last space: in "GET /a?b HTTP/1.1" these are
  // at 3 and 8, giving the 4 characters "/a?b".
  r.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
  size_t pos = line_end == std::string::npos ? r.head.size() : line_end + 2;
  while (pos < r.head.size()) {
    auto end = r.head.find("\r\n", pos);
    // The last header has no line end, since callers cut the head off before the blank line.
    if (end == std::string::npos) end = r.head.size();
    const std::string h = r.head.substr(pos, end - pos);
    const auto colon = h.find(':');
    if (colon != std::string::npos) {
      std::string v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), v);
    }
    pos = end + 2;
  }
  return r;
}

struct Reply {
  std::string bytes;                    // written as is
  std::chrono::milliseconds hold{0};    // then the connection stays open this long,
                                        // or until the client hangs up
};

// Each extra header must bring its own CRLF, because the blank line that ends the head follows
// directly.
inline std::string http_reply(int status, std::string body, std::string extra_headers = {},
                              std::string reason = "X") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// A listening socket on a free loopback port.
inline int listen_on_loopback(uint16_t& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, which lets the kernel pick a free one; getsockname below reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A self-signed certificate for 127.0.0.1 made with the openssl tool.
struct TestCertificate {
  std::filesystem::path dir, cert, key;
  TestCertificate() {
    // The process id separates test processes, the counter separates certificates within one.
    dir = std::filesystem::temp_directory_path() /
          ("tessaran-cert-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir);
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" + cert.string() +
        "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }
  // TestServer loads both files in its constructor, so the certificate need not outlive that call.
  ~TestCertificate() { std::filesystem::remove_all(dir); }
  static int& counter() { static int n = 0; return n; }
};

// Handles connections strictly one after another on a single thread, so a held reply or a slow
// client keeps later ones waiting in the listen backlog. The mutex guards stop_ and the request
// record, the state shared with the test's threads.
class TestServer {
 public:
  using Handler = std::function<Reply(const RawRequest&)>;

  // `record` off for long runs (benchmarks), where the record would only grow.
  explicit TestServer(Handler handler, const TestCertificate* tls = nullptr, bool record = true)
      : handler_(std::move(handler)), record_(record) {
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (SSL_CTX_use_certificate_file(ctx_, tls->cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS set-up failed");
    }
    fd_ = listen_on_loopback(port_, 16);
    thread_ = std::thread([this] { run(); });
  }

  ~TestServer() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that a hold about to wait on cv_ cannot miss it.
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    ::close(fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }

  uint16_t port() const { return port_; }
  std::string origin() const { return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;  // short: the destructor waits for it
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A client that refuses the certificate ends here: nothing is recorded and the handler is
      // not called.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    }
    const auto read_some = [&](char* buf, int n) -> int {
      pollfd p{c, POLLIN, 0};
      // Bytes already decrypted inside the SSL object are invisible to poll, so waiting on the
      // socket for them could time out for nothing. The 5 s limit applies to each wait, not to the
      // whole request.
      if (!(ssl && SSL_pending(ssl) > 0) && ::poll(&p, 1, 5000) <= 0) return -1;
      return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::read(c, buf, n));
    };
    std::string data;
    char buf[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = read_some(buf, sizeof buf);
      // Leaves head_end at npos, so an incomplete head gets no record and no reply.
      if (n <= 0) break;
      data.append(buf, n);
    }
    if (head_end != std::string::npos) {
      RawRequest r = parse_head(data.substr(0, head_end));
      // The read that completed the head may have brought the start of the body along.
      r.body = data.substr(head_end + 4);
      const size_t want = r.content_length();
      while (r.body.size() < want) {
        const int n = read_some(buf, sizeof buf);
        // A body cut short is still recorded and handed to the handler as far as it came.
        if (n <= 0) break;
        r.body.append(buf, n);
      }
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a client that has its reply will find its request
        // in requests().
        if (record_) requests_.push_back(r);
      }
      // Called without the lock, so a handler may itself ask for requests().
      const Reply reply = handler_(r);
      size_t off = 0;
      while (off < reply.bytes.size()) {
        const int n = ssl ? SSL_write(ssl, reply.bytes.data() + off, static_cast<int>(reply.bytes.size() - off))
                          : static_cast<int>(::send(c, reply.bytes.data() + off, reply.bytes.size() - off, MSG_NOSIGNAL));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      // The hold ends early when the client hangs up, so the next connection
      // is served.
      const auto until = std::chrono::steady_clock::now() + reply.hold;
      // Each round waits up to 10 ms for a stop and then looks for a hang-up without blocking.
      // With a hold of 0 the loop is skipped.
      while (std::chrono::steady_clock::now() < until) {
        {
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) break;
        }
        // POLLRDHUP reports that the client closed its sending side without reading any data.
        pollfd gone{c, POLLRDHUP, 0};
        if (::poll(&gone, 1, 0) > 0) break;
      }
    }
    if (ssl) {
      // Sends the TLS close notice while the socket is still open; run closes it after serve
      // returns.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  const bool record_;
  std::vector<RawRequest> requests_;
};

}  // namespace tessaran::testing
