// The screen as the capture sees it: the monitor list and the pixels of an area.
// Texts the user sees are formed above this seam; a backend only reports.
#pragma once

#include "support/outcome.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaran::screen {

struct Monitor {
  std::string name;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool primary = false;
};

// Pixels of a captured area: `bytes_per_pixel` bytes a pixel, the colour bytes
// at the given offsets, 8 bits each. The owner keeps the memory alive.
struct Frame {
  int width = 0, height = 0;
  size_t stride = 0;
  int bytes_per_pixel = 4;
  int r = 2, g = 1, b = 0;
  const uint8_t* data = nullptr;
  std::shared_ptr<void> owner;
};

// Monitors in the display's order, or the backend's description of the failure.
Outcome<std::vector<Monitor>> list_monitors();

// The area's pixels at full size, or the backend's description of the failure.
Outcome<Frame> capture_area(int x, int y, unsigned width, unsigned height);

}  // namespace tessaran::screen
