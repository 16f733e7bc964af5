// System-wide hot keys on a real X server: xdotool presses the keys as a user
// would, and a second X client plays the other program that holds a key.
#include "shell/hotkeys_x11.h"

#include "x_server.h"

// After the test framework: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace tessaran::shell {
namespace {

using testing::pump_until;
using testing::xdotool;
using testing::XServer;

const std::vector<std::string> kKeys = {"Alt+Space", "Alt+Shift+Space", "Alt+R", "Alt+T", "Alt+P", "Alt+Shift+S"};
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Another program on the same display.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  // Grabs key `sym` with `mods` (and `locks`) on the root window; false on BadAccess.
  bool grab(KeySym sym, unsigned mods, std::vector<unsigned> locks = {0}) {
    failed_ = false;
    auto previous = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) failed_ = true;
      return 0;
    });
    for (unsigned lock : locks)
      XGrabKey(display_, XKeysymToKeycode(display_, sym), mods | lock, DefaultRootWindow(display_), False, GrabModeAsync,
               GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !failed_;
  }
  void ungrab_all() {
    XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
    XSync(display_, False);
  }
  // Key presses this client's grabs received so far.
  int presses() {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == KeyPress) ++presses_;
    }
    return presses_;
  }

 private:
  Display* display_;
  int presses_ = 0;
  static inline bool failed_ = false;
};

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "needs Xvfb and xdotool";
  }
};

// Declared first: the facility keeps its keys for the rest of the process once
// a registration succeeds.
TEST_F(X11Hotkeys, AKeyHeldByAnotherProgramLeavesNoneOfTheSix) {
  OtherClient other;
  ASSERT_TRUE(other.grab(XK_t, Mod1Mask));
  std::vector<size_t> pressed;
  auto error = hotkeys_grab(kKeys, [&](size_t i) { pressed.push_back(i); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Alt+T は他のアプリが使用中です");

  // The keys taken before Alt+T, and the lock variants of Alt+T itself, are free
  // again: the other program gets each of them.
  OtherClient after;
  EXPECT_TRUE(after.grab(XK_space, Mod1Mask, {std::begin(kLockVariants), std::end(kLockVariants)}));
  EXPECT_TRUE(after.grab(XK_space, Mod1Mask | ShiftMask, {std::begin(kLockVariants), std::end(kLockVariants)}));
  EXPECT_TRUE(after.grab(XK_r, Mod1Mask, {std::begin(kLockVariants), std::end(kLockVariants)}));
  EXPECT_TRUE(after.grab(XK_t, Mod1Mask, {LockMask, Mod2Mask, LockMask | Mod2Mask}));

  // A press of Alt+R reaches that program, not us.
  ASSERT_TRUE(xdotool("key alt+r"));
  EXPECT_TRUE(pump_until([&] { return after.presses() == 1; }));
  EXPECT_TRUE(pressed.empty());
}

TEST_F(X11Hotkeys, EachCombinationIsOnePressWhateverTheLockKeys) {
  std::vector<size_t> pressed;
  ASSERT_EQ(hotkeys_grab(kKeys, [&](size_t i) { pressed.push_back(i); }), std::nullopt);

  // Each key is now ours: another program cannot take any of them.
  {
    OtherClient other;
    EXPECT_FALSE(other.grab(XK_r, Mod1Mask));
    EXPECT_FALSE(other.grab(XK_s, Mod1Mask | ShiftMask | Mod2Mask));
  }

  struct Case {
    const char* keys;
    size_t index;
  };
  const Case cases[] = {{"alt+space", 0}, {"alt+shift+space", 1}, {"alt+r", 2},
                        {"alt+t", 3},     {"alt+p", 4},           {"alt+shift+s", 5}};
  for (const char* locks : {"", "Num_Lock", "Caps_Lock", "Num_Lock"}) {
    // Toggles a lock key: none, Num Lock, both, Caps Lock alone.
    if (*locks) {
      ASSERT_TRUE(xdotool(std::string("key ") + locks));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.keys) + " after toggling " + (*locks ? locks : "nothing"));
      pressed.clear();
      ASSERT_TRUE(xdotool(std::string("key ") + c.keys));
      EXPECT_TRUE(pump_until([&] { return !pressed.empty(); }));
      EXPECT_EQ(pressed, std::vector<size_t>{c.index});
    }
  }
  ASSERT_TRUE(xdotool("key Caps_Lock"));

  // Other modifiers, or none, are not our shortcuts; the next press still is.
  pressed.clear();
  ASSERT_TRUE(xdotool("key ctrl+alt+r alt+x r alt+p"));
  EXPECT_TRUE(pump_until([&] { return !pressed.empty(); }));
  EXPECT_EQ(pressed, std::vector<size_t>{4});

  // A key held down past the repeat delay is one press.
  pressed.clear();
  ASSERT_TRUE(xdotool("keydown alt+r sleep 1.5 keyup r sleep 0.1 keyup alt key alt+t"));
  EXPECT_TRUE(pump_until([&] { return pressed.size() >= 2; }));
  EXPECT_EQ(pressed, (std::vector<size_t>{2, 3}));
}

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

}  // namespace
}  // namespace tessaran::shell
