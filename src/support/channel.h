// Bounded multi-producer single-consumer channels and one-shot channels.
// The channel closes for the receiver when every Sender is gone (or close() is
// called); sends fail once the Receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaran {

// What one thread waits on for several receivers at once (Receiver::watch): every
// item, close and last sender gone on a watched channel moves its count on.
class Wakeup {
 public:
  uint64_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits until the count has moved past `seen`, or until `deadline`.
  template <class Clock, class Duration>
  void wait_until(uint64_t seen, std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mutex_);
    moved_.wait_until(lock, deadline, [&] { return count_ != seen; });
  }
  void notify() {
    std::lock_guard lock(mutex_);
    ++count_;
    moved_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  uint64_t count_ = 0;
};

namespace detail {
template <class T>
struct ChannelCore {
  explicit ChannelCore(size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  size_t capacity;
  size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;
  std::shared_ptr<Wakeup> watcher;

  // With the mutex held: something changed for the receiver.
  void wake_receiver(bool all) {
    if (all) readable.notify_all();
    else readable.notify_one();
    if (watcher) watcher->notify();
  }

  bool closed_for_send() const { return !receiver_alive || closed; }
  bool closed_for_recv() const { return closed || senders == 0; }
};
}  // namespace detail

enum class SendError { Full, Closed };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& o) : core_(o.core_) { attach(); }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { reset(); }

  explicit operator bool() const { return core_ != nullptr; }

  // Offers without waiting.
  std::optional<SendError> try_send(T value) {
    if (!core_) return SendError::Closed;
    std::lock_guard lock(core_->mutex);
    if (core_->closed_for_send()) return SendError::Closed;
    if (core_->items.size() >= core_->capacity) return SendError::Full;
    core_->items.push_back(std::move(value));
    core_->wake_receiver(false);
    return std::nullopt;
  }

  // Waits for room; false when the channel is closed.
  bool send(T value) {
    if (!core_) return false;
    std::unique_lock lock(core_->mutex);
    core_->writable.wait(lock, [&] { return core_->closed_for_send() || core_->items.size() < core_->capacity; });
    if (core_->closed_for_send()) return false;
    core_->items.push_back(std::move(value));
    core_->wake_receiver(false);
    return true;
  }

  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return core_->closed_for_send();
  }

  // Drops this handle.
  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) core_->wake_receiver(true);
    }
    core_.reset();
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    reset();
    core_ = std::move(o.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  explicit operator bool() const { return core_ != nullptr; }

  // Waits for an item; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->readable.wait(lock, [&] { return !core_->items.empty() || core_->closed_for_recv(); });
    return pop(lock);
  }

  // Waits at most `timeout`. Distinguish a time-out from a close with is_closed().
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(core_->mutex);
    core_->readable.wait_for(lock, timeout, [&] { return !core_->items.empty() || core_->closed_for_recv(); });
    return pop(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return pop(lock);
  }

  // Closed and drained: no item will ever come.
  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return core_->items.empty() && core_->closed_for_recv();
  }

  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    core_->writable.notify_all();
    core_->wake_receiver(true);
  }

  // From now on every change of this channel also notifies `w` (nullptr: none).
  void watch(std::shared_ptr<Wakeup> w) {
    std::lock_guard lock(core_->mutex);
    core_->watcher = std::move(w);
  }

  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->items.clear();
      core_->writable.notify_all();
    }
    core_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (core_->items.empty()) return std::nullopt;
    T v = std::move(core_->items.front());
    core_->items.pop_front();
    core_->writable.notify_one();
    return v;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

// One value, once. The receiver learns when the sender was dropped unsent.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_oneshot() {
  return make_channel<T>(1);
}

}  // namespace tessaran
