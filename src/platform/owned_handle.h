// A descriptor or handle of the system's, closed when dropped; moved, never copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tessaran::platform {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(intptr_t handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      (void)close();
      handle_ = std::exchange(o.handle_, -1);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { (void)close(); }

  bool valid() const { return handle_ >= 0; }
  intptr_t get() const { return handle_; }
  // Closes it (closing twice does nothing): the system's description of a failure.
  std::optional<std::string> close();

 private:
  intptr_t handle_ = -1;
};

}  // namespace tessaran::platform
