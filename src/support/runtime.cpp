#include "support/runtime.h"

#include "support/panic.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// A parked thread of the blocking pool: a task is put in its hands and it is
// woken alone, starting the task without taking the pool's lock. It sleeps on a
// pipe of its own where it has one: a write to a pipe wakes the reader as the
// writer's successor on the writer's processor (a synchronous wake), which
// suits a caller that waits for the answer next, and spares the wake of an idle
// processor. Past kPiped threads (file descriptors are finite) it sleeps on a
// futex word.
class Parker {
 public:
  Parker() {
    if (g_piped.fetch_add(1) < kPiped && ::pipe2(pipe_, O_CLOEXEC) == 0) return;
    g_piped.fetch_sub(1);
    pipe_[0] = pipe_[1] = -1;
  }
  ~Parker() {
    if (pipe_[0] < 0) return;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    g_piped.fetch_sub(1);
  }
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  void park() { state_.store(kParked, std::memory_order_relaxed); }

  // Hands a task to the parked thread and wakes it.
  void give(std::function<void()> task) {
    task_ = std::move(task);
    state_.store(kGiven, std::memory_order_release);
    if (pipe_[1] >= 0) {
      const char byte = 1;
      while (::write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
      }
    } else {
      syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
  }

  // The task handed over, or none once `limit` has passed.
  std::optional<std::function<void()>> wait_for(std::chrono::nanoseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (state_.load(std::memory_order_acquire) != kGiven) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
      sleep(left);
    }
    return take();
  }

  // The task of a hand-off that has already begun.
  std::function<void()> wait() {
    while (state_.load(std::memory_order_acquire) != kGiven) sleep(std::nullopt);
    return take();
  }

 private:
  void sleep(std::optional<std::chrono::nanoseconds> left) {
    if (pipe_[0] >= 0) {
      pollfd p{pipe_[0], POLLIN, 0};
      ::poll(&p, 1, left ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*left).count()) : -1);
      return;
    }
    timespec ts{};
    if (left) {
      const auto s = std::chrono::duration_cast<std::chrono::seconds>(*left);
      ts = {static_cast<time_t>(s.count()), static_cast<long>((*left - s).count())};
    }
    syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kParked, left ? &ts : nullptr, nullptr, 0);
  }

  std::function<void()> take() {
    if (pipe_[0] >= 0) {
      // The hand-off's byte is written just after the state: wait for it, so
      // that it cannot wake the next park.
      char byte;
      while (::read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    return std::move(task_);
  }

  static constexpr int kPiped = 64;
  static inline std::atomic<int> g_piped{0};
  static constexpr uint32_t kParked = 0, kGiven = 1;
  std::atomic<uint32_t> state_{kParked};
  std::function<void()> task_;
  int pipe_[2];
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
