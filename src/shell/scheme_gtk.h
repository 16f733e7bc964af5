// The app's own scheme: the embedded interface served on one secure origin,
// with its content security policy.
#pragma once

#include "shell/assets.h"

#include <webkit2/webkit2.h>

namespace tessaran::shell {

// Serves `assets` (which outlive the context) under kOrigin; other hosts of the
// scheme are not found.
void register_app_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace tessaran::shell
