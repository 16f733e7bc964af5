// The system opener: GIO's default handler for the address's scheme, never a shell.
#include "auth/browser.h"

#include "support/log.h"

#include <gio/gio.h>

#include <mutex>
#include <utility>

namespace tessaran::auth {
namespace {

void open_with_gio(const std::string& url) {
  GError* error = nullptr;
  // On failure GIO fills in error, which is then ours to free. The caller learns nothing of it:
  // the outcome is just logged.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    TLOG_WARN("tessaran_desktop_lib::auth", "Could not open the default browser: {}",
              error ? error->message : "unknown error");
    if (error) g_error_free(error);
  }
}

std::mutex& opener_mutex() {
  static std::mutex m;
  return m;
}
BrowserOpener& opener() {
  static BrowserOpener o;
  return o;
}

}  // namespace

void open_in_browser(const std::string& url) {
  BrowserOpener o;
  {
    // The opener is copied under the lock and called after its release, so it may itself call
    // set_browser_opener without a deadlock.
    std::lock_guard lock(opener_mutex());
    o = opener();
  }
  if (o) o(url);
  else open_with_gio(url);
}

// Returns the previous opener for later restoring; an empty one selects GIO.
BrowserOpener set_browser_opener(BrowserOpener next) {
  std::lock_guard lock(opener_mutex());
  return std::exchange(opener(), std::move(next));
}

}  // namespace tessaran::auth
