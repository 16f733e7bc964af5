// Steps through the real program's screens that several tests share: the sign-in
// screen's Google button and a session opened in the detail from the search palette.
#pragma once

#include "../fakes/eventually.h"
#include "screen.h"
#include "x11_probe.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessaran::testing {

// The account the stand-in makes of the Google sign-in, the Google button's colours
// and the face of the program's primary buttons.
inline constexpr const char* kGoogleUid = "google-1001";
inline const std::vector<unsigned> kGoogleMark = {0x4285F4, 0x34A853, 0xFBBC05, 0xEA4335};
inline constexpr unsigned kTeal = 0x3EC7B7;
inline constexpr unsigned kTextPrimary = 0x1F1F1B;  // text: headings, labels, menu items, the transcript

// Clicks the Google button of the sign-in screen in `window` where the overlay does not
// lie over it; false when no sign-in screen showed.
inline bool click_google_sign_in(X11Probe& x, pid_t pid, Window window) {
  using namespace std::chrono_literals;
  Shot::Found mark;
  if (!eventually([&] { return (mark = Shot::grab(x, x.geometry(window)).find(kGoogleMark)).count >= 100; }, 30s, 100ms))
    return false;
  auto at = uncovered_x(x, x.find(pid, "Tessaran Overlay"), mark.x, mark.y, mark.left, mark.right + 200);
  return at && click_at(*at, mark.y);
}

// Types `query` into the search palette (Ctrl+K) until `searched` says the backend was
// asked, then presses Enter until the detail shows, known by its player's play button
// in the upper right quarter of `window` (the home screen's record button lies lower
// and further left). The play button's band, or nothing.
inline std::optional<Shot::Band> open_from_palette(X11Probe& x, const X11Probe::Rect& window, const std::string& query,
                                                   const std::function<bool()>& searched) {
  using namespace std::chrono_literals;
  constexpr unsigned kTealDimmed = 0x9EE3DB;  // at half opacity, before the recording loads
  auto key = [](const std::string& keys) { return std::system(("xdotool key " + keys).c_str()) == 0; };
  if (!key("ctrl+k")) return std::nullopt;
  const bool typed = eventually([&] {
    if (std::system(("xdotool type --delay 40 '" + query + "'").c_str()) != 0) return false;
    if (eventually(searched, 3s)) return true;
    for (size_t i = 0; i < query.size(); ++i) key("BackSpace");  // typed before the box had the focus
    return false;
  }, 20s, 0ms);
  if (!typed) return std::nullopt;
  const X11Probe::Rect upper_right{window.x + window.width / 2, window.y, window.width / 2, 320};
  Shot::Band play;
  auto open = [&] {
    Shot s = Shot::grab(x, upper_right);
    for (unsigned c : {kTeal, kTealDimmed})
      if ((play = s.band(c, 8)).rows >= 20) return true;
    return false;
  };
  if (!eventually([&] { return key("Return") && eventually(open, 3s, 100ms); }, 30s, 0ms)) return std::nullopt;
  return play;
}

}  // namespace tessaran::testing
