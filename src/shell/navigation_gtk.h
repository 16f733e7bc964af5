// What a page may do beyond its own origin: navigate, open an outside link,
// capture a device.
#pragma once

#include <webkit2/webkit2.h>

namespace tessaran::shell {

class GtkWindowHandle;

// Navigation stays on the app's origin. Web, mail and telephone links go to the
// URL opener, and only right after a key or button press on the view; every
// other address is refused.
gboolean decide_navigation(GtkWindowHandle& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// Capture requests are answered by the permission table; any other request is
// left to the web view, which refuses it.
gboolean decide_permission(GtkWindowHandle& window, WebKitPermissionRequest* request);

}  // namespace tessaran::shell
