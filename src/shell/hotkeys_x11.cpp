/*
 * Registers key combinations with the X server and turns their key events into calls with an
 * index. Grabbing fills one process-wide state, in the order of the texts given, and then installs
 * a filter on GDK's events; the filter looks a pressed key up in that state and calls the handler
 * with its position. While the state holds a grab, another call is refused; a failed call empties
 * it again.
 */
#include "shell/hotkeys_x11.h"

#include "shell/menu.h"
#include "support/panic.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

namespace tessaran::shell {
namespace {

struct Grab {
  KeyCode code;
  unsigned mods;
  bool down = false;
};

struct HotkeyState {
  Display* display = nullptr;
  Window root = 0;
  std::vector<Grab> grabs;
  std::function<void(size_t)> on_press;
};

// X matches a grab's modifiers exactly, so Alt+R is grabbed four times: alone, with Caps Lock,
// with Num Lock (usually Mod2) and with both.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

HotkeyState& state() {
  static HotkeyState s;
  return s;
}

void ungrab(HotkeyState& s, size_t count) {
  for (size_t i = 0; i < count; ++i)
    for (unsigned lock : kLockVariants) XUngrabKey(s.display, s.grabs[i].code, s.grabs[i].mods | lock, s.root);
  XFlush(s.display);
}

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(native);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  HotkeyState& s = state();
  // Drops the lock bits, so that the four grabbed variants compare equal to the stored modifiers.
  unsigned mods = e->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
  for (size_t i = 0; i < s.grabs.size(); ++i) {
    Grab& g = s.grabs[i];
    if (g.code != e->xkey.keycode) continue;
    // Modifiers are not compared on release, since Alt may be let go before the key. The loop goes
    // on because Alt+Space and Alt+Shift+Space share a key code.
    if (e->type == KeyRelease) {
      g.down = false;  // releases act on nothing else
      continue;
    }
    if (mods != g.mods) continue;
    if (g.down) return GDK_FILTER_REMOVE;  // key repeat
    g.down = true;
    run_guarded([&] { s.on_press(i); });
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

std::optional<std::string> hotkeys_grab(const std::vector<std::string>& keys, std::function<void(size_t)> on_press) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return std::string("X11 のデスクトップではありません");
  HotkeyState& s = state();
  if (!s.grabs.empty()) return std::string("グローバルショートカットはすでに登録されています");
  s.display = GDK_DISPLAY_XDISPLAY(gdk);
  s.root = DefaultRootWindow(s.display);
  // Held keys repeat as presses only; the release comes once at the end.
  XkbSetDetectableAutoRepeat(s.display, True, nullptr);
  for (const std::string& text : keys) {
    auto a = parse_accelerator(text);
    KeySym sym = a ? XStringToKeysym(a->key.c_str()) : NoSymbol;
    KeyCode code = sym != NoSymbol ? XKeysymToKeycode(s.display, sym) : 0;
    if (!code) {
      ungrab(s, s.grabs.size());
      s.grabs.clear();
      return fmt::format("{} のキーがキーボードにありません", text);
    }
    unsigned mods = (a->alt ? Mod1Mask : 0) | (a->shift ? ShiftMask : 0) | (a->ctrl ? ControlMask : 0) |
                    (a->super ? Mod4Mask : 0);
    // A refused grab is reported later, as an X error; popping the trap waits for it and returns
    // its code, where GDK would otherwise end the program.
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : kLockVariants)
      XGrabKey(s.display, code, mods | lock, s.root, False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(gdk);
    // Recorded before the error is looked at, so that the release below also covers those variants
    // of this key that were granted.
    s.grabs.push_back(Grab{code, mods});
    if (error) {
      ungrab(s, s.grabs.size());
      s.grabs.clear();
      return fmt::format("{} は他のアプリが使用中です", text);
    }
  }
  s.on_press = std::move(on_press);
  gdk_window_add_filter(nullptr, filter, nullptr);
  return std::nullopt;
}

}  // namespace tessaran::shell
