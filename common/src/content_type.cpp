// Content types of the export folder's files. Media are recognised by their signature first, because their
// names (hashed, or without an extension) do not always say what they are.
#include <array>
#include <cstddef>
#include <string_view>

#include "quillo/common/asset_paths.hpp"

namespace quillo {
namespace {

unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

bool is_png(std::string_view b) {
  return b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

bool is_webp(std::string_view b) {
  return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
}

bool is_gif(std::string_view b) {
  return b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a";
}

// An ID3v2 tag, or the header of an MPEG audio layer III frame: 11 sync bits, a defined version, layer III,
// a bitrate index other than "bad" and a defined sampling rate.
bool is_mp3(std::string_view b) {
  if (b.substr(0, 3) == "ID3") return true;
  if (b.size() < 3 || byte_at(b, 0) != 0xFF || (byte_at(b, 1) & 0xE0) != 0xE0) return false;
  const unsigned version = (byte_at(b, 1) >> 3) & 0x3;
  const unsigned layer = (byte_at(b, 1) >> 1) & 0x3;
  const unsigned bitrate = byte_at(b, 2) >> 4;
  const unsigned sampling = (byte_at(b, 2) >> 2) & 0x3;
  return version != 1 && layer == 1 && bitrate != 0xF && sampling != 3;
}

// Icon directory: reserved 0, type 1, and at least one image.
bool is_ico(std::string_view b) {
  return b.size() >= 6 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4) &&
         (byte_at(b, 4) != 0 || byte_at(b, 5) != 0);
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

struct Mapping {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<Mapping, 12> kByExtension{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".svg", "image/svg+xml"},
    {".ico", "image/vnd.microsoft.icon"},
    {".csv", "text/csv"},
    {".rtf", "application/rtf"},
    {".mp4", "video/mp4"},
    {".bin", "application/octet-stream"},
}};

}  // namespace

std::string_view content_type_for(std::string_view key, std::string_view body_start) {
  if (is_png(body_start)) return "image/png";
  if (is_webp(body_start)) return "image/webp";
  if (is_gif(body_start)) return "image/gif";
  if (is_mp3(body_start)) return "audio/mpeg";
  if (is_ico(body_start)) return "image/vnd.microsoft.icon";

  // The extension of the last segment; a name that only starts with a dot (".env") has none.
  const auto slash = key.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string_view extension = file.substr(dot);
  for (const Mapping& m : kByExtension) {
    if (equals_ascii_nocase(extension, m.extension)) return m.type;
  }
  // Any other extension is served as a page, which keeps the documents' own behaviour for unknown names.
  return "text/html";
}

}  // namespace quillo
