// Bounded multi-producer single-consumer channels and one-shot channels.
// The channel closes for the receiver when every Sender is gone (or close() is
// called); sends fail once the Receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaran {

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
    core_->readable.notify_one();
    return std::nullopt;
  }

  // Waits for room; false when the channel is closed.
  bool send(T value) {
    if (!core_) return false;
    std::unique_lock lock(core_->mutex);
    core_->writable.wait(lock, [&] { return core_->closed_for_send() || core_->items.size() < core_->capacity; });
    if (core_->closed_for_send()) return false;
    core_->items.push_back(std::move(value));
    core_->readable.notify_one();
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
      if (--core_->senders == 0) core_->readable.notify_all();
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
    core_->readable.notify_all();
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
