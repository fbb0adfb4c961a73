// The interface's export folder served for non-API paths (--public DIR), by the same resolution rules as the
// desktop shell (quillo::resolve_asset_key / content_type_for).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "http/request.hpp"

namespace quillo::server {

// The file for a request target, or nullopt when the folder has nothing for it (not even /index.html).
std::optional<Response> serve_public(const std::filesystem::path& root, std::string_view target);

}  // namespace quillo::server
