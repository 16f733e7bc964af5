// A loopback HTTP/1.1 server that keeps connections open, as a real backend
// does: one thread polling every connection, the same answer to every request.
#pragma once

#include "fakes/test_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessaran::testing {

// Serves all connections from one thread: each round polls the listener and the clients, answers
// what is complete and then accepts at most one newcomer. Only that thread touches clients_ until
// the destructor has joined it.
class KeepAliveServer {
 public:
  explicit KeepAliveServer(std::string body, std::string content_type = "application/json")
      : reply_("HTTP/1.1 200 OK\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body) {
    listener_ = listen_on_loopback(port_, 128);
    thread_ = std::thread([this] { run(); });
  }

  ~KeepAliveServer() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_) ::close(c.fd);
    ::close(listener_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  long connections() const { return accepted_; }

 private:
  struct Client {
    int fd;
    // Bytes received but not yet answered, kept between reads because a request may arrive in
    // pieces.
    std::string data;
  };

  void run() {
    std::vector<pollfd> fds;
    while (!stop_) {
      // Slot 0 is the listener, so client i sits in slot i + 1.
      fds.assign(1, pollfd{listener_, POLLIN, 0});
      for (const auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
      // The 50 ms limit bounds how long an idle loop takes to notice stop_.
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      // Walks backwards so that erasing a client leaves the indexes still to be visited matched to
      // their slots.
      for (size_t i = clients_.size(); i-- > 0;)
        if (fds[i + 1].revents && !serve(clients_[i])) {
          ::close(clients_[i].fd);
          clients_.erase(clients_.begin() + long(i));
        }
      // Accepting comes after the clients are served, as a newcomer has no slot in this round's
      // fds.
      if (fds[0].revents & POLLIN)
        if (const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
          ++accepted_;
          clients_.push_back({c, {}});
        }
    }
  }

  // Reads what arrived and answers every whole request; false once the peer is gone.
  bool serve(Client& c) {
    char buf[4096];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n <= 0) return false;
    c.data.append(buf, size_t(n));
    for (size_t end; (end = c.data.find("\r\n\r\n")) != std::string::npos;) {
      const size_t body = parse_head(c.data.substr(0, end)).content_length();
      // With the blank line at 100 and a 20-byte body, 124 bytes must be there; until then the
      // request waits for the next read.
      if (c.data.size() < end + 4 + body) break;
      c.data.erase(0, end + 4 + body);
      // send may take only part of the reply, so it goes on from where it stopped.
      for (size_t off = 0; off < reply_.size();) {
        const ssize_t w = ::send(c.fd, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
        if (w <= 0) return false;
        off += size_t(w);
      }
    }
    return true;
  }

  std::string reply_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> accepted_{0};
  std::vector<Client> clients_;
  std::thread thread_;
};

}  // namespace tessaran::testing
