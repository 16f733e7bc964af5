// Opening an address in the user's default browser. The launch goes through a
// replaceable opener (tests put a client of their own there).
#pragma once

#include <functional>
#include <string>

namespace tessaran::auth {

using BrowserOpener = std::function<void(const std::string& url)>;

// Starts the opener and does not wait for it; its outcome is ignored.
void open_in_browser(const std::string& url);

// Replaces the opener; an empty one restores the system's. Returns the previous.
BrowserOpener set_browser_opener(BrowserOpener opener);

}  // namespace tessaran::auth
