// Which file of the export folder answers a request path: the page, its ".html" sibling, the "index.html" of
// the folder of that name, and otherwise the root page, so that a client-side route never meets a not-found.
#include <array>
#include <string>
#include <string_view>

#include "quillo/common/asset_paths.hpp"

namespace quillo {

bool is_servable_key(std::string_view key) {
  if (key.empty() || key.front() != '/') return false;
  if (key.find('\0') != std::string_view::npos) return false;
  std::string_view rest = key.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::string resolve_asset_key(std::string_view target, const std::function<bool(std::string_view)>& has_key) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string decoded = percent_decode(path);

  std::string name;
  if (decoded.empty()) {
    name = "index.html";
  } else {
    name = decoded.front() == '/' ? decoded.substr(1) : decoded;
  }

  const std::array<std::string, 3> keys{"/" + name, "/" + name + ".html", "/" + name + "/index.html"};
  for (const std::string& key : keys) {
    if (is_servable_key(key) && has_key(key)) return key;
  }
  return "/index.html";
}

}  // namespace quillo
