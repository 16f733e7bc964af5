#include "support/runtime.h"

#include "support/panic.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

namespace tessaran::rt {
namespace {

thread_local bool t_runtime_thread = false;

void set_thread_name(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

class BlockingPool {
 public:
  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Idle threads that have been woken but not yet taken a task are already
    // spoken for: only a surplus of idle threads over queued tasks serves this one.
    if (static_cast<size_t>(idle_) >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    // At the cap, or when the system refuses another thread, the task waits for
    // the next thread that comes free.
    if (threads_ >= kMaxBlockingThreads) return;
    try {
      std::thread([this] { loop(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      if (threads_ > 0) return;
      queue_.pop_back();
      throw;
    }
  }

  int threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void loop() {
    t_runtime_thread = true;
    set_thread_name("tessaran-block");
    std::unique_lock lock(mutex_);
    while (true) {
      if (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task);
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
  int threads_ = 0;
};

struct Runtime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
  BlockingPool blocking;

  Runtime() {
    unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i) {
      workers.emplace_back([this] {
        t_runtime_thread = true;
        set_thread_name("tessaran-worker");
        while (true) {
          // A handler that throws leaves run(); report it and keep serving.
          if (run_guarded([this] { io.run(); })) break;
        }
      });
      workers.back().detach();
    }
  }
};

Runtime& runtime() {
  static Runtime* r = new Runtime();  // lives until the process ends
  return *r;
}

}  // namespace

void spawn(std::function<void()> task) {
  boost::asio::post(runtime().io, [task = std::move(task)] { run_guarded(task); });
}

void spawn_blocking(std::function<void()> task) { runtime().blocking.submit(std::move(task)); }

int blocking_threads() { return runtime().blocking.threads(); }

boost::asio::io_context& io() { return runtime().io; }

bool on_runtime_thread() { return t_runtime_thread; }

std::thread spawn_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_thread_name(name);
    run_guarded(body);
  });
}

}  // namespace tessaran::rt
