// Static hosting of the export folder. Keys come from the shared resolver; each is checked to stay inside the
// folder before any file is opened.
#include "http/public_files.hpp"

#include <quillo/common/asset_paths.hpp>

#include <fstream>
#include <sstream>

namespace quillo::server {
namespace {

std::optional<std::filesystem::path> file_for_key(const std::filesystem::path& root, std::string_view key) {
  if (key.empty() || key.front() != '/' || key.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path rel(std::string(key.substr(1)));
  for (const auto& part : rel)
    if (part == ".." || part == ".") return std::nullopt;
  std::error_code ec;
  auto path = root / rel;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto canonical = std::filesystem::canonical(path, ec);
  auto base = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  auto [r, _] = std::mismatch(base.begin(), base.end(), canonical.begin(), canonical.end());
  if (r != base.end()) return std::nullopt;  // a link leading out of the folder
  return canonical;
}

}  // namespace

std::optional<Response> serve_public(const std::filesystem::path& root, std::string_view target) {
  std::string key = quillo::resolve_asset_key(
      target, [&](std::string_view k) { return file_for_key(root, k).has_value(); });
  auto path = file_for_key(root, key);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  Response r;
  r.body = buf.str();
  r.content_type = std::string(quillo::content_type_for(key, std::string_view(r.body).substr(0, 64)));
  bool html = key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0;
  r.headers.emplace_back("Cache-Control", html ? "no-cache" : "public, max-age=3600");
  return r;
}

}  // namespace quillo::server
