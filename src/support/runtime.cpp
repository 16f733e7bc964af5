#include "support/runtime.h"

#include "support/panic.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace tessaran::rt {
namespace {

thread_local bool t_runtime_thread = false;

void set_thread_name(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// A parked thread of the blocking pool: it sleeps on its own word until a task
// is put in its hands, so a hand-off wakes exactly that thread, and it starts
// the task without taking the pool's lock.
// A parked thread of the blocking pool: it sleeps on a word of its own until a
// task is put in its hands, so a hand-off wakes exactly that thread (one futex
// wake), and the thread starts the task without taking the pool's lock.
class Parker {
 public:
  void park() { state_.store(kParked, std::memory_order_relaxed); }

  // Hands a task to the parked thread and wakes it.
  void give(std::function<void()> task) {
    task_ = std::move(task);
    state_.store(kGiven, std::memory_order_release);
    syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

  // The task handed over, or none once `limit` has passed.
  std::optional<std::function<void()>> wait_for(std::chrono::nanoseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (state_.load(std::memory_order_acquire) != kGiven) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
      const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
      timespec ts{static_cast<time_t>(s.count()), static_cast<long>((left - s).count())};
      syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kParked, &ts, nullptr, 0);
    }
    return std::move(task_);
  }

  // The task of a hand-off that has already begun.
  std::function<void()> wait() {
    while (state_.load(std::memory_order_acquire) != kGiven)
      syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kParked, nullptr, nullptr, 0);
    return std::move(task_);
  }

 private:
  static constexpr uint32_t kParked = 0, kGiven = 1;
  std::atomic<uint32_t> state_{kParked};
  std::function<void()> task_;
};

class BlockingPool {
 public:
  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    // The thread parked last is the one most likely still warm.
    if (!parked_.empty()) {
      Parker* p = parked_.back();
      parked_.pop_back();
      lock.unlock();
      p->give(std::move(task));
      return;
    }
    // Otherwise the task waits in the queue: for a new thread, or at the cap for
    // the next thread that comes free (also when the system refuses another).
    queue_.push_back(std::move(task));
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
    Parker parker;
    std::function<void()> task;
    std::unique_lock lock(mutex_);
    while (true) {
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
      } else {
        parker.park();
        parked_.push_back(&parker);
        lock.unlock();
        if (auto given = parker.wait_for(kIdleLimit)) {
          task = std::move(*given);
        } else {
          lock.lock();
          const auto at = std::find(parked_.begin(), parked_.end(), &parker);
          if (at != parked_.end()) {
            parked_.erase(at);
            --threads_;
            return;
          }
          // Taken off the list just as the limit passed: its task is on the way.
          lock.unlock();
          task = parker.wait();
        }
      }
      run_guarded(task);
      task = nullptr;
      lock.lock();
    }
  }

  static constexpr auto kIdleLimit = std::chrono::seconds(10);
  std::mutex mutex_;
  std::vector<Parker*> parked_;  // idle threads, parked last at the back
  std::deque<std::function<void()>> queue_;  // tasks no parked thread took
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
