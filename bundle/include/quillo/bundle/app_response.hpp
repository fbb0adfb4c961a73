// The answer of the app protocol to one request, from an asset table and the shared resolution rules.
// Used by the web-view host's scheme handler; it only adds the headers and hands the bytes over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quillo/bundle/asset_table.hpp"

namespace quillo::bundle {

struct AppResponse {
  std::string key;                // the entry served: "/clients/index.html"
  AssetBytes body;                // its bytes, freshly decompressed
  std::string_view content_type;  // static text
};

// Status 200 always. nullopt only when the table has no "/index.html" (an empty development table) or an
// entry cannot be decoded, which a table made by quillo-bundle never does.
std::optional<AppResponse> respond(const AssetTable& table, std::string_view request_target);

}  // namespace quillo::bundle
