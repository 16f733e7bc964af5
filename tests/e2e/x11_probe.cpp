/*
 * Asks the X server and the window manager about windows over one display connection, opened in
 * the constructor and closed in the destructor. The queries use that connection without a check,
 * so ok() has to be true before any of them is called. Errors arrive through a handler that lets
 * requests on vanished windows fail quietly, so the methods read failure from return values and
 * answer with an empty or false result. The property readers share one pattern: ask, test status,
 * data and (for single values) the item count, copy out, then free the buffer Xlib allocated.
 */
#include "x11_probe.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessaran::testing {

namespace {
// Windows come and go while the probe walks the tree (a program that ends takes its
// windows along): a request about one that has gone fails instead of ending the test.
int ignore_vanished(Display*, XErrorEvent* e) {
  // Xlib ignores the handler's return value; what matters is returning at all, because the failed
  // call then reports failure to its caller.
  if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
  char text[256] = {};
  XGetErrorText(e->display, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, e->request_code);
  std::abort();
}
}  // namespace

// The handler is process-wide, not tied to this connection, and it stays installed after the probe
// is destroyed. A display that cannot be opened leaves display_ null, which ok() reports.
X11Probe::X11Probe() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_vanished); }
X11Probe::~X11Probe() {
  if (display_) XCloseDisplay(display_);
}

std::optional<Window> X11Probe::find(int pid, const std::string& title) {
  XSync(display_, False);
  return search(DefaultRootWindow(display_), pid, title);
}

// Depth-first walk: a child is tested before its own descendants, and the first match ends it.
// `under` itself is not tested. The descent is needed because a window manager may put a client
// window inside a frame of its own.
std::optional<Window> X11Probe::search(Window under, int pid, const std::string& title) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  // A window that vanished ends this branch alone; the caller's loop goes on with its siblings.
  if (!XQueryTree(display_, under, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  for (unsigned i = 0; i < count && !found; ++i) {
    Window w = children[i];
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // A missing property also gives Success, so n == 1 is the real test. Xlib hands out 32-bit
    // items as an array of long, hence the read through unsigned long even where long has 64 bits.
    if (XGetWindowProperty(display_, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      char* name = nullptr;
      if (XFetchName(display_, w, &name) && name) {
        if (title == name) found = w;
        XFree(name);
      }
    }
    if (data) XFree(data);
    if (!found) found = search(w, pid, title);
  }
  if (children) XFree(children);
  return found;
}

std::vector<std::string> X11Probe::atoms(Window w, const char* property) {
  std::vector<std::string> out;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 64 atoms are read.
  if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 64, False, XA_ATOM, &type, &format,
                         &n, &after, &data) == Success &&
      data) {
    auto* list = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      char* name = XGetAtomName(display_, list[i]);
      out.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  return out;
}

bool X11Probe::accepts_focus(Window w) {
  XWMHints* hints = XGetWMHints(display_, w);
  if (!hints) return true;
  // Without InputHint in the flags the input field means nothing, and the window counts as
  // accepting focus, as one without hints does.
  bool input = !(hints->flags & InputHint) || hints->input;
  XFree(hints);
  return input;
}

bool X11Probe::viewable(Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, w, &a)) return false;
  // IsViewable needs the ancestors mapped too: a mapped window inside an unmapped frame gives
  // false.
  return a.map_state == IsViewable;
}

Window X11Probe::active_window() {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  Window out = 0;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0,
                         1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    out = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return out;
}

bool X11Probe::holds_input_focus(Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  const Window root_window = DefaultRootWindow(display_);
  // Climbs from the focus window towards the root. With the focus on a child of `w`, the first
  // round compares the child and the second finds `w`; a focus on a frame around `w` gives false.
  while (focus != 0 && focus != PointerRoot && focus != root_window) {
    if (focus == w) return true;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

std::vector<Window> X11Probe::stacking() {
  std::vector<Window> out;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False),
                         0, 1024, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data)
    out.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + n);
  if (data) XFree(data);
  return out;
}

X11Probe::Rect X11Probe::geometry(Window w) {
  // Zeroed, so that a window that has gone yields an empty rectangle at 0,0.
  XWindowAttributes a{};
  XGetWindowAttributes(display_, w, &a);
  int x = 0, y = 0;
  Window child;
  // The attributes hold a position relative to the parent, which may be a frame; translating the
  // window's own 0,0 gives root coordinates.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return Rect{x, y, a.width, a.height};
}

X11Probe::Image X11Probe::pixels(Rect r) {
  // Clipped to the root window: XGetImage of an area off the screen is an X error.
  const int right = std::min(r.x + r.width, DisplayWidth(display_, DefaultScreen(display_)));
  const int bottom = std::min(r.y + r.height, DisplayHeight(display_, DefaultScreen(display_)));
  // The right and bottom edges are taken before the origin moves. With x = -10 and width 50, right
  // is 40, x becomes 0 and the width 40; clamping x first would give 50.
  r.x = std::max(r.x, 0), r.y = std::max(r.y, 0);
  r.width = std::max(right - r.x, 0), r.height = std::max(bottom - r.y, 0);
  Image out{r, {}};
  if (r.width == 0 || r.height == 0) return out;
  XImage* img = XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  if (!img) return out;
  // Pixel x, y ends up at y * area.width + x, with the clipped width and not the requested one.
  out.rgb.reserve(size_t(r.width) * r.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) out.rgb.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
  XDestroyImage(img);
  return out;
}

std::vector<X11Probe::Rect> X11Probe::tooltips() {
  std::vector<Rect> out;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  XSync(display_, False);
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    const auto types = atoms(children[i], "_NET_WM_WINDOW_TYPE");
    // A window may list several types in order of preference; the tooltip type counts at any
    // position.
    if (viewable(children[i]) && std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_TOOLTIP") != types.end())
      out.push_back(geometry(children[i]));
  }
  if (children) XFree(children);
  return out;
}

void X11Probe::request_close(Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // a pager or tool
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // The event is merely queued until the flush. Nothing waits for the window to close, so the
  // caller has to poll for that.
  XFlush(display_);
}

bool X11Probe::wm_running() {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False),
                                  0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
               data && n == 1;
  if (data) XFree(data);
  return found;
}

bool X11Probe::grab_key(const char* keysym, unsigned modifiers) {
  KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
  if (!code) return false;
  // A grab matches the modifier state exactly, so Caps Lock or Num Lock (commonly Mod2) would
  // defeat a single grab. For kAlt (8) the four masks are 8, 10, 24 and 26.
  for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(display_, code, modifiers | lock, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
  // Waits until the server has handled the grabs. A combination another client already holds
  // raises BadAccess here, which the error handler turns into an abort.
  XSync(display_, False);
  return true;
}

}  // namespace tessaran::testing
