// A browser for tests: takes the place of the system opener and follows the
// redirects from the stand-in service to the loopback listener, keeping the
// page it ends on.
#pragma once

#include "auth/browser.h"
#include "net/http.h"

#include <mutex>
#include <thread>
#include <vector>

namespace tessaran::testing {

class FakeBrowser {
 public:
  struct Visit {
    std::string url;                     // the address it was asked to open
    std::optional<http::Response> page;  // the last answer, if any
    std::string error;                   // e.g. a connection closed without an answer
  };

  FakeBrowser() {
    previous_ = auth::set_browser_opener([this](const std::string& url) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, url] {
        http::Request req;
        req.url = url;
        req.redirects = http::Redirects::Follow;
        auto r = http::send(req);
        Visit v{url, std::nullopt, {}};
        if (auto* resp = r.value_if()) v.page = *resp;
        else v.error = r.error().message;
        std::lock_guard lock(mutex_);
        visits_.push_back(std::move(v));
      });
    });
  }
  ~FakeBrowser() {
    finish();
    auth::set_browser_opener(std::move(previous_));
  }
  // Waits for every visit to end.
  void finish() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  std::vector<Visit> visits() {
    finish();
    std::lock_guard lock(mutex_);
    return visits_;
  }

 private:
  auth::BrowserOpener previous_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<Visit> visits_;
};

}  // namespace tessaran::testing
