// Request-path resolution and content types for the interface's export folder. Shared by the desktop shell
// (embedded bundle) and the server (--public), so a page is found by the same rules wherever it is hosted.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo {

// Percent-decodes `text` and reads the result as UTF-8: every ill-formed byte sequence becomes U+FFFD (one
// per maximal ill-formed subpart, as browsers do). A "%" that is not followed by two hex digits is kept as it
// is, as in standard URL percent-decoding, so "/100%.png" still names the file "100%.png".
std::string percent_decode(std::string_view text);

// Maps a request target ("/clients/?tab=2#top") to the key of the file to serve ("/clients/index.html").
// `has_key` answers whether a key ("/index.html") exists. Falls back to "/index.html".
// Keys that no export folder can hold (a NUL byte, an empty, "." or ".." segment) are never asked for, so a
// host that answers `has_key` from a disk folder cannot be led outside it.
std::string resolve_asset_key(std::string_view target, const std::function<bool(std::string_view)>& has_key);

// True when `key` could name a file of an export folder: "/" then non-empty segments other than "." and "..",
// no NUL byte.
bool is_servable_key(std::string_view key);

// The Content-Type for a file: sniffed from the first bytes for PNG, WebP, GIF, MP3 and ICO, else from the
// key's extension. Sniffing needs at most the first 12 bytes of the body.
std::string_view content_type_for(std::string_view key, std::string_view body_start);

// The headers of every answer from the export folder: its content type and the page's own origin as the only
// allowed cross-origin reader. No content security policy and no other security header is added on purpose:
// the prerendered pages rely on inline scripts and styles.
std::vector<std::pair<std::string, std::string>> asset_response_headers(std::string_view content_type,
                                                                        std::string_view page_origin);

}  // namespace quillo
