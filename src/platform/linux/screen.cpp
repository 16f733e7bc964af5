// X11: monitors from XRandR (RandR 1.5 monitor list), pixels by XGetImage on the
// root window.
#include "platform/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

namespace tessaran::screen {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::variant<DisplayPtr, std::string> open_display() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = XDisplayName(nullptr);
    return fmt::format("cannot open X display \"{}\"", name ? name : "");
  }
  return DisplayPtr(d);
}

// Byte offset of a channel inside a 32-bit pixel for its mask.
int offset_of(unsigned long mask, int byte_order) {
  int shift = 0;
  while (shift < 32 && !((mask >> shift) & 1)) ++shift;
  int lsb_index = shift / 8;
  return byte_order == LSBFirst ? lsb_index : 3 - lsb_index;
}

}  // namespace

std::variant<std::vector<Monitor>, std::string> list_monitors() {
  auto opened = open_display();
  if (auto* e = std::get_if<std::string>(&opened)) return *e;
  Display* d = std::get<DisplayPtr>(opened).get();
  Window root = DefaultRootWindow(d);
  std::vector<Monitor> out;
  int event_base, error_base, major = 0, minor = 0;
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &n);
    for (int i = 0; i < n; ++i) {
      Monitor m;
      char* name = monitors[i].name ? XGetAtomName(d, monitors[i].name) : nullptr;
      if (name) {
        m.name = name;
        XFree(name);
      }
      m.x = monitors[i].x;
      m.y = monitors[i].y;
      m.width = static_cast<unsigned>(monitors[i].width);
      m.height = static_cast<unsigned>(monitors[i].height);
      m.primary = monitors[i].primary != 0;
      out.push_back(m);
    }
    if (monitors) XRRFreeMonitors(monitors);
    return out;
  }
  // Without RandR 1.5 the screen is one monitor.
  Screen* s = DefaultScreenOfDisplay(d);
  out.push_back(Monitor{"screen", 0, 0, static_cast<unsigned>(WidthOfScreen(s)),
                        static_cast<unsigned>(HeightOfScreen(s)), true});
  return out;
}

std::variant<Frame, std::string> capture_area(int x, int y, unsigned width, unsigned height) {
  if (width == 0 || height == 0) return std::string("empty monitor area");
  auto opened = open_display();
  if (auto* e = std::get_if<std::string>(&opened)) return *e;
  auto display = std::shared_ptr<Display>(std::get<DisplayPtr>(opened).release(), DisplayCloser());
  Display* d = display.get();
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
  if (!img) return fmt::format("XGetImage failed for {}x{} at {},{}", width, height, x, y);
  if (img->bits_per_pixel != 32 || img->depth < 24) {
    int bpp = img->bits_per_pixel;
    XDestroyImage(img);
    return fmt::format("unsupported pixel format ({} bits per pixel)", bpp);
  }
  Frame f;
  f.width = img->width;
  f.height = img->height;
  f.stride = static_cast<size_t>(img->bytes_per_line);
  f.bytes_per_pixel = 4;
  f.r = offset_of(img->red_mask, img->byte_order);
  f.g = offset_of(img->green_mask, img->byte_order);
  f.b = offset_of(img->blue_mask, img->byte_order);
  f.data = reinterpret_cast<const uint8_t*>(img->data);
  f.owner = std::shared_ptr<void>(img, [display](void* p) { XDestroyImage(static_cast<XImage*>(p)); });
  return f;
}

}  // namespace tessaran::screen
