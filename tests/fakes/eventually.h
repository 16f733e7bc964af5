// The one way tests wait: for a condition, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tessaran::testing {

// Polls `condition` until it holds or `limit` has passed; a last look at the end.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(step))
    if (condition()) return true;
  return condition();
}

}  // namespace tessaran::testing
