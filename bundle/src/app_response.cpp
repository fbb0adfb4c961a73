// Resolution, decompression and content type for one app-protocol request.
#include "quillo/bundle/app_response.hpp"

#include <utility>

#include "quillo/common/asset_paths.hpp"

namespace quillo::bundle {

// The resolver only asks `contains` for keys the table holds, so `key` names an entry unless even
// "/index.html" is absent, which `read_bytes` then reports as nullopt.
std::optional<AppResponse> respond(const AssetTable& table, std::string_view request_target) {
  std::string key =
      resolve_asset_key(request_target, [&table](std::string_view k) { return table.contains(k); });
  std::optional<AssetBytes> body = table.read_bytes(key);
  if (!body) return std::nullopt;
  // `substr` clamps for bodies shorter than 16 bytes, and sniffing reads at most 12 of them.
  const std::string_view content_type = content_type_for(key, body->view().substr(0, 16));
  return AppResponse{std::move(key), std::move(*body), content_type};
}

}  // namespace quillo::bundle
