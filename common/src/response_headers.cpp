// The fixed headers of an answer from the export folder.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillo/common/asset_paths.hpp"

namespace quillo {

std::vector<std::pair<std::string, std::string>> asset_response_headers(std::string_view content_type,
                                                                        std::string_view page_origin) {
  return {{"Content-Type", std::string(content_type)},
          {"Access-Control-Allow-Origin", std::string(page_origin)}};
}

}  // namespace quillo
