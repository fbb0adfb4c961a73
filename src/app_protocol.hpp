// The app protocol's answers: every request of the page to its own origin is served from the embedded table.
#pragma once

#include <string_view>

#include "host/host.hpp"
#include "quillo/bundle/asset_table.hpp"

namespace quillo {

// `target` is the request's path with its query and fragment; `origin` the page's own origin, echoed in
// Access-Control-Allow-Origin. No other header than that one and Content-Type is set, and no security policy.
host::SchemeResponse serve_app_request(const bundle::AssetTable& assets, std::string_view target,
                                       std::string_view origin);

}  // namespace quillo
