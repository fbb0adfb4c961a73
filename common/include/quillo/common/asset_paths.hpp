// Request-path resolution and content types for the interface's export folder. Shared by the desktop shell
// (embedded bundle) and the server (--public), so a page is found by the same rules wherever it is hosted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillo {

// Percent-decodes `text` as UTF-8; a malformed escape or byte sequence becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Maps a request target ("/clients/?tab=2#top") to the key of the file to serve ("/clients/index.html").
// `has_key` answers whether a key ("/index.html") exists. Falls back to "/index.html".
std::string resolve_asset_key(std::string_view target, const std::function<bool(std::string_view)>& has_key);

// The Content-Type for a file: sniffed from the first bytes for PNG, WebP, GIF, MP3 and ICO, else from the
// key's extension.
std::string_view content_type_for(std::string_view key, std::string_view body_start);

}  // namespace quillo
