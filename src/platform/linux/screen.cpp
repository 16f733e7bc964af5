// X11: monitors from XRandR (RandR 1.5 monitor list), pixels by the shared-memory
// extension (the server writes them into a segment this process maps) where the
// server can reach the segment, else by XGetImage on the root window. The
// connection and the segment are kept between captures, so that a capture costs
// neither a connection nor fresh memory, and are let go after a quiet spell.
#include "platform/screen.h"

#include "support/runtime.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace tessaran::screen {
namespace {

// Byte offset of a channel inside a 32-bit pixel for its mask.
int offset_of(unsigned long mask, int byte_order) {
  int shift = 0;
  while (shift < 32 && !((mask >> shift) & 1)) ++shift;
  int lsb_index = shift / 8;
  return byte_order == LSBFirst ? lsb_index : 3 - lsb_index;
}

// Errors on the kept connection are noted, never fatal; those of other
// connections go to the handler that was in place before.
std::atomic<Display*> g_kept{nullptr};
std::atomic<int> g_error{0};
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  if (d == g_kept.load()) {
    g_error.store(e->error_code ? e->error_code : -1);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(d, e) : 0;
}

std::string display_name() {
  const char* name = XDisplayName(nullptr);
  return name ? name : "";
}

bool local_connection(Display* d) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  return getsockname(ConnectionNumber(d), reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_UNIX;
}

class Grabber {
 public:
  std::mutex mutex;

  // The kept connection, opened when there is none (or DISPLAY names another).
  // Caller holds `mutex`.
  Outcome<Display*> display() {
    if (lost_ || (display_ && name_ != display_name())) release();
    if (!display_) {
      Display* d = XOpenDisplay(nullptr);
      if (!d) return fail(fmt::format("cannot open X display \"{}\"", display_name()));
      static std::once_flag handler;
      std::call_once(handler, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
      // A lost server ends this connection, not the program.
      XSetIOErrorExitHandler(d, [](Display*, void* self) { static_cast<Grabber*>(self)->lost_ = true; }, this);
      display_ = d;
      g_kept = d;
      name_ = display_name();
      int major = 0, minor = 0, event_base, error_base;
      randr_monitors_ = XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
                        (major > 1 || (major == 1 && minor >= 5));
      shm_ = XShmQueryExtension(d) && local_connection(d);
    }
    used();
    return display_;
  }

  bool randr_monitors() const { return randr_monitors_; }

  // The shared-memory picture of width × height, made when needed; null when
  // the server cannot use one. Caller holds `mutex`.
  XImage* shared_image(unsigned width, unsigned height) {
    if (image_ && image_->width == static_cast<int>(width) && image_->height == static_cast<int>(height)) return image_;
    drop_image();
    if (!shm_) return nullptr;
    Screen* s = DefaultScreenOfDisplay(display_);
    XImage* img = XShmCreateImage(display_, DefaultVisualOfScreen(s), static_cast<unsigned>(DefaultDepthOfScreen(s)),
                                  ZPixmap, nullptr, &segment_, width, height);
    if (!img) return nullptr;
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    void* at = segment_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment_.shmid, nullptr, 0);
    bool attached = at != reinterpret_cast<void*>(-1);
    if (attached) {
      segment_.shmaddr = img->data = static_cast<char*>(at);
      segment_.readOnly = False;
      g_error = 0;
      attached = XShmAttach(display_, &segment_) && (XSync(display_, False), g_error == 0);
      if (!attached) shmdt(at);
    }
    // The segment goes once both sides have let go of it.
    if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      // A server that cannot reach the segment (another machine or IPC namespace).
      img->data = nullptr;
      XDestroyImage(img);
      shm_ = false;
      return nullptr;
    }
    image_ = img;
    return image_;
  }

 private:
  void used() {
    last_use_ = std::chrono::steady_clock::now();
    if (releaser_) return;
    releaser_ = true;
    rt::spawn_thread("screen-release", [this] {
      std::unique_lock lock(mutex);
      while (std::chrono::steady_clock::now() < last_use_ + kQuiet) quiet_.wait_until(lock, last_use_ + kQuiet);
      release();
      releaser_ = false;
    }).detach();
  }

  void drop_image() {
    if (!image_) return;
    if (!lost_) {
      XShmDetach(display_, &segment_);
      XSync(display_, False);
    }
    shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
  }

  void release() {
    drop_image();
    if (display_) {
      g_kept = nullptr;
      XCloseDisplay(display_);
    }
    display_ = nullptr;
    lost_ = false;
  }

  static constexpr auto kQuiet = std::chrono::seconds(30);
  Display* display_ = nullptr;
  std::string name_;
  bool randr_monitors_ = false, shm_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  std::atomic<bool> lost_{false};
  bool releaser_ = false;
  std::chrono::steady_clock::time_point last_use_;
  std::condition_variable quiet_;
};

Grabber& grabber() {
  static auto* g = new Grabber;  // captures may run while the program exits
  return *g;
}

}  // namespace

Outcome<std::vector<Monitor>> list_monitors() {
  std::lock_guard lock(grabber().mutex);
  auto opened = grabber().display();
  if (!opened) return fail(opened.error());
  Display* d = opened.value();
  Window root = DefaultRootWindow(d);
  std::vector<Monitor> out;
  if (grabber().randr_monitors()) {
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

Outcome<Frame> capture_area(int x, int y, unsigned width, unsigned height) {
  if (width == 0 || height == 0) return fail("empty monitor area");
  std::unique_lock lock(grabber().mutex);
  auto opened = grabber().display();
  if (!opened) return fail(opened.error());
  Display* d = opened.value();
  const auto frame_of = [](XImage* img) {
    Frame f;
    f.width = img->width;
    f.height = img->height;
    f.stride = static_cast<size_t>(img->bytes_per_line);
    f.bytes_per_pixel = 4;
    f.r = offset_of(img->red_mask, img->byte_order);
    f.g = offset_of(img->green_mask, img->byte_order);
    f.b = offset_of(img->blue_mask, img->byte_order);
    f.data = reinterpret_cast<const uint8_t*>(img->data);
    return f;
  };
  const auto unsupported = [](XImage* img) { return img->bits_per_pixel != 32 || img->depth < 24; };
  if (XImage* shared = grabber().shared_image(width, height); shared && !unsupported(shared)) {
    g_error = 0;
    if (XShmGetImage(d, DefaultRootWindow(d), shared, x, y, AllPlanes) && g_error == 0) {
      Frame f = frame_of(shared);
      // The pixels stay the kept picture's until the frame is let go.
      f.owner = std::make_shared<std::unique_lock<std::mutex>>(std::move(lock));
      return f;
    }
  }
  g_error = 0;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
  if (!img) return fail(fmt::format("XGetImage failed for {}x{} at {},{}", width, height, x, y));
  if (unsupported(img)) {
    int bpp = img->bits_per_pixel;
    XDestroyImage(img);
    return fail(fmt::format("unsupported pixel format ({} bits per pixel)", bpp));
  }
  Frame f = frame_of(img);
  f.owner = std::shared_ptr<void>(img, [](void* p) { XDestroyImage(static_cast<XImage*>(p)); });
  return f;
}

}  // namespace tessaran::screen
