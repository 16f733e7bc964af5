// What the X server and the window manager say about a program's windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace tessaran::testing {

using Window = unsigned long;  // an X window id

class X11Probe {
 public:
  X11Probe();
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;
  bool ok() const { return display_ != nullptr; }

  // A top-level client window of `pid` with this title, mapped or not.
  std::optional<Window> find(int pid, const std::string& title);
  std::vector<std::string> atoms(Window w, const char* property);  // names of an atom-list property
  bool accepts_focus(Window w);  // WM_HINTS input
  bool viewable(Window w);
  Window active_window();
  // The keyboard focus (XGetInputFocus) is on `w` or a window inside it.
  bool holds_input_focus(Window w);
  // The client windows from bottom to top (_NET_CLIENT_LIST_STACKING).
  std::vector<Window> stacking();
  struct Rect {
    int x, y, width, height;
  };
  Rect geometry(Window w);  // root coordinates
  // What the screen shows in `area` (root coordinates, after the compositor), as
  // 0xRRGGBB row by row; `area` is the part that lies on the screen.
  struct Image {
    Rect area;
    std::vector<unsigned> rgb;
  };
  Image pixels(Rect area);
  // The tooltip windows on the screen (viewable, of type _NET_WM_WINDOW_TYPE_TOOLTIP).
  std::vector<Rect> tooltips();
  void request_close(Window w);  // as the window manager's close button does
  bool wm_running();  // a window manager has announced itself
  // Holds a key combination on the root window as another program would.
  bool grab_key(const char* keysym, unsigned modifiers);
  static constexpr unsigned kAlt = 1u << 3;  // Mod1Mask

 private:
  std::optional<Window> search(Window under, int pid, const std::string& title);
  _XDisplay* display_;
};

}  // namespace tessaran::testing
