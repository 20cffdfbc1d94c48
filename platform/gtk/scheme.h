// The page protocol: the local origin's custom scheme, answered from the asset table.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/config.h"

namespace platform::gtk {

// Registers the local scheme on `context` (secure, CORS-enabled) and answers its
// requests from `assets` (copied; the entries it points to must outlive the context).
void register_local_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace platform::gtk
