// What the end-to-end tests read off the screen of the program's windows, and the
// scratch folders they run the program in.
#pragma once

#include "x11_probe.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessaran::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of the test's own, removed with everything in it.
struct ScratchFolder {
  std::filesystem::path path;
  explicit ScratchFolder(std::filesystem::path p) : path(std::move(p)) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// What the screen shows, read back from the X server (after the compositor).
struct Shot {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<unsigned> rgb;  // 0xRRGGBB per pixel

  static Shot grab(X11Probe& x, const X11Probe::Rect& r) {
    auto image = x.pixels(r);
    return Shot{image.area.x, image.area.y, image.area.width, image.area.height, std::move(image.rgb)};
  }
  static bool near(unsigned a, unsigned b) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 6) return false;
    return true;
  }
  bool matches(int x, int y, const std::vector<unsigned>& colours) const {
    unsigned c = rgb[size_t(y) * width + x];
    return std::any_of(colours.begin(), colours.end(), [&](unsigned k) { return near(c, k); });
  }
  // The pixels close to any of `colours`: how many, their bounds and their median
  // point (stray pixels of the same colour elsewhere barely move it), in root coordinates.
  struct Found {
    int count = 0, left = 0, right = -1, x = 0, y = 0;
  };
  Found find(const std::vector<unsigned>& colours) const {
    std::vector<int> xs, ys;
    if (rgb.size() != size_t(width) * height) return Found{};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (matches(x, y, colours)) xs.push_back(x), ys.push_back(y);
    Found f;
    f.count = int(xs.size());
    if (xs.empty()) return f;
    auto median = [](std::vector<int>& v) {
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      return v[v.size() / 2];
    };
    f.left = x0 + *std::min_element(xs.begin(), xs.end());
    f.right = x0 + *std::max_element(xs.begin(), xs.end());
    f.x = x0 + median(xs);
    f.y = y0 + median(ys);
    return f;
  }
  // The tallest run of rows that each hold at least `per_row` pixels of `colour`:
  // a filled shape such as a button, whatever thin lines of that colour lie elsewhere.
  // Its middle in root coordinates and its height (0 when there is none).
  struct Band {
    int x = 0, y = 0, rows = 0;
  };
  Band band(unsigned colour, int per_row) const {
    Band best;
    if (rgb.size() != size_t(width) * height) return best;
    int start = -1;
    auto close = [&](int end) {
      if (start < 0 || end - start <= best.rows) return;
      std::vector<int> xs;
      for (int y = start; y < end; ++y)
        for (int x = 0; x < width; ++x)
          if (near(rgb[size_t(y) * width + x], colour)) xs.push_back(x);
      std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
      best = {x0 + xs[xs.size() / 2], y0 + (start + end) / 2, end - start};
    };
    for (int y = 0; y < height; ++y) {
      int n = 0;
      for (int x = 0; x < width; ++x) n += near(rgb[size_t(y) * width + x], colour);
      if (n >= per_row) {
        if (start < 0) start = y;
      } else {
        close(y);
        start = -1;
      }
    }
    close(height);
    return best;
  }
};

// A point of row `y` between `left` and `right`, as near `x` as possible, that no
// viewable `cover` window lies over (the overlay floats above the main window and
// takes the clicks it covers).
inline std::optional<int> uncovered_x(X11Probe& probe, std::optional<Window> cover, int x, int y, int left, int right) {
  auto covered = [&](int at) {
    if (!cover || !probe.viewable(*cover)) return false;
    auto g = probe.geometry(*cover);
    return at >= g.x && at < g.x + g.width && y >= g.y && y < g.y + g.height;
  };
  for (int at = x; at <= right; at += 4)
    if (!covered(at)) return at;
  for (int at = x; at >= left; at -= 4)
    if (!covered(at)) return at;
  return std::nullopt;
}

// Clicks the primary button at a point of the root window.
inline bool click_at(int x, int y) {
  return std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1").c_str()) == 0;
}

}  // namespace tessaran::testing
