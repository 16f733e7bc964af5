// Shared by the end-to-end tests that give each case an X server of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tessaran::testing {

// Polls `condition` until it holds or `limit` has passed; a last look at the end.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(step))
    if (condition()) return true;
  return condition();
}

inline std::filesystem::path display_socket(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

// The first display number from `from` on that has neither a socket nor a lock file.
inline int free_display(int from) {
  auto taken = [](int d) {
    return std::filesystem::exists(display_socket(d)) || std::filesystem::exists("/tmp/.X" + std::to_string(d) + "-lock");
  };
  while (taken(from)) ++from;
  return from;
}

}  // namespace tessaran::testing
