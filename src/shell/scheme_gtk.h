// The app's own scheme: the embedded interface served on one secure origin,
// with its content security policy, and the bridge's way in for large messages.
#pragma once

#include "shell/assets.h"

#include <webkit2/webkit2.h>

namespace tessaran::shell {

// Serves `assets` (which outlive the context) under kOrigin; other hosts of the
// scheme are not found. A POST to kOrigin + kBridgePath from a window's view is a
// bridge message of its page (GtkWindowHandle::take_message).
void register_app_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace tessaran::shell
