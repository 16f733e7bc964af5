// A client of WebKit's remote inspector (the program runs with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>): the pages it lists, scripts
// evaluated in one of them (awaited, with an emulated user gesture where media must
// play), a garbage collection, and the size of the page's JavaScript heap.
// TESSARAN_BENCH_TRACE=1 prints every protocol message to stderr.
#pragma once

#include "net/http.h"
#include "net/websocket.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaran::bench {

class PageSession {
 public:
  // The first page whose address `wanted` accepts at the inspector server on `port`,
  // once the server lists it (within `limit`).
  static PageSession open(int port, const std::function<bool(const std::string&)>& wanted, const std::string& what,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto& [address, socket] : targets(port))
        if (wanted(address)) {
          auto c = ws::connect("ws://127.0.0.1:" + std::to_string(port) + socket);
          if (!c) throw std::runtime_error("inspector: " + c.error());
          return PageSession(c.value());
        }
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("inspector: no " + what);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // {address, socket path} of every page, from the server's list page.
  static std::vector<std::pair<std::string, std::string>> targets(int port) {
    http::Request req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto r = http::send(req);
    std::vector<std::pair<std::string, std::string>> out;
    if (!r) return out;
    static const std::regex entry(R"re(targeturl">([^<]*)<[\s\S]*?'(/socket/[0-9]+/[0-9]+/WebPage)')re");
    const std::string& body = r.value().body;
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
      out.emplace_back((*it)[1].str(), (*it)[2].str());
    return out;
  }

  // One command to the page; its result, or a runtime_error with the protocol's error.
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    const Watchdog::Waiting waiting(*watchdog_, method);
    const int id = ++next_id_;
    nlohmann::json inner = {{"id", id}, {"method", method}, {"params", params}};
    for (;;) {
      while (target_.empty()) next();
      nlohmann::json outer = {{"id", ++next_id_},
                              {"method", "Target.sendMessageToTarget"},
                              {"params", {{"targetId", target_}, {"message", inner.dump()}}}};
      if (std::getenv("TESSARAN_BENCH_TRACE")) std::fprintf(stderr, ">> %.300s\n", outer.dump().c_str());
      if (auto e = conn_->send_text(outer.dump())) throw std::runtime_error("inspector: " + *e);
      const std::string sent_to = target_;
      for (;;) {
        auto m = next();
        if (target_ != sent_to) break;  // the page was replaced: send again
        if (m.value("id", 0) == id) {
          if (m.contains("error")) throw std::runtime_error(method + ": " + m["error"].dump());
          return m["result"];
        }
      }
    }
  }

  // The value of `expression` in the page, awaited when it is a promise; a script
  // error becomes a runtime_error with its description.
  nlohmann::json evaluate(const std::string& expression, bool user_gesture = false) {
    auto r = call("Runtime.evaluate", {{"expression", "Promise.resolve(" + expression + ")"},
                                       {"emulateUserGesture", user_gesture}});
    if (r.value("wasThrown", false)) throw std::runtime_error(r["result"].value("description", r["result"].dump()));
    r = call("Runtime.awaitPromise", {{"promiseObjectId", r["result"]["objectId"]}, {"returnByValue", true}});
    if (r.value("wasThrown", false)) throw std::runtime_error(r["result"].value("description", r["result"].dump()));
    return r["result"].value("value", nlohmann::json());
  }

  // Runs `expression` in the page and returns its value without awaiting a promise:
  // the answer leaves the page before any task the expression queues (a script that
  // then keeps the page busy for good cannot hold it back).
  nlohmann::json run(const std::string& expression) {
    auto r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (r.value("wasThrown", false)) throw std::runtime_error(r["result"].value("description", r["result"].dump()));
    return r["result"].value("value", nlohmann::json());
  }

  void collect_garbage() { call("Heap.gc"); }

  // Bytes of the page's JavaScript heap, as the inspector's memory timeline counts them.
  double javascript_bytes() {
    collect_garbage();
    heap_bytes_.reset();
    call("Memory.startTracking");
    while (!heap_bytes_) next();
    call("Memory.stopTracking");
    return *heap_bytes_;
  }

 private:
  explicit PageSession(std::shared_ptr<ws::Connection> c)
      : conn_(std::move(c)), watchdog_(std::make_unique<Watchdog>()) {}

  // Says on stderr which command has waited a minute for its answer (the reads have
  // no bound of their own, so a page that stopped answering is told, not silent).
  class Watchdog {
   public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
      {
        std::lock_guard lock(mutex_);
        ended_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    struct Waiting {
      Waiting(Watchdog& w, const std::string& method) : w_(w) { w_.set(method); }
      ~Waiting() { w_.set(""); }
      Watchdog& w_;
    };

   private:
    void set(const std::string& method) {
      {
        std::lock_guard lock(mutex_);
        method_ = method;
        ++turn_;
      }
      changed_.notify_all();
    }
    void watch() {
      std::unique_lock lock(mutex_);
      while (!ended_) {
        const auto turn = turn_;
        if (changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_ || turn_ != turn; })) continue;
        if (!method_.empty())
          std::fprintf(stderr, "inspector: %s has waited a minute for the page's answer\n", method_.c_str());
      }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string method_;
    unsigned turn_ = 0;
    bool ended_ = false;
    std::thread thread_;
  };

  // The next message of the page (an answer or an event), or an empty object for a
  // change of target; the memory timeline is taken in on the way.
  nlohmann::json next() {
    for (;;) {
      auto r = conn_->read();
      auto* m = std::get_if<ws::Message>(&r);
      if (!m) throw std::runtime_error("inspector: the connection ended");
      if (std::getenv("TESSARAN_BENCH_TRACE")) std::fprintf(stderr, "<< %.300s\n", m->data.c_str());
      auto outer = nlohmann::json::parse(m->data, nullptr, false);
      const std::string method = outer.value("method", "");
      if (method == "Target.targetCreated") {
        target_ = outer["params"]["targetInfo"]["targetId"];
        return nlohmann::json::object();
      }
      if (method == "Target.didCommitProvisionalTarget") {
        target_ = outer["params"]["newTargetId"];
        return nlohmann::json::object();
      }
      if (method != "Target.dispatchMessageFromTarget") continue;
      auto inner = nlohmann::json::parse(outer["params"]["message"].get<std::string>(), nullptr, false);
      if (inner.value("method", "") == "Memory.trackingUpdate" && !heap_bytes_)
        for (auto& c : inner["params"]["event"]["categories"])
          if (c["type"] == "javascript") heap_bytes_ = c["size"].get<double>();
      return inner;
    }
  }

  std::shared_ptr<ws::Connection> conn_;
  std::unique_ptr<Watchdog> watchdog_;
  std::string target_;
  int next_id_ = 0;
  std::optional<double> heap_bytes_;
};

}  // namespace tessaran::bench
