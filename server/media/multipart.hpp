// A small, strict multipart/form-data parser for the image upload route: the boundary comes from the
// Content-Type header, each part must carry a Content-Disposition "form-data" header with a name (and may
// carry a filename and a Content-Type). Anything outside the format, or beyond the limits, throws
// MultipartError so that the route answers 400 instead of guessing.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::server::media {

struct MultipartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // empty when the part has none
  std::string body;
};

struct MultipartLimits {
  std::size_t max_parts = 16;
  std::size_t max_header_bytes = 4096;  // all header lines of one part together
  std::size_t max_headers = 8;          // header lines per part
};

// The boundary parameter of a multipart/form-data Content-Type; throws when the type is another one or the
// boundary is missing or invalid (1 to 70 characters, RFC 2046).
std::string multipart_boundary(std::string_view content_type);

// Parses a whole multipart/form-data body. Throws MultipartError on any malformed input.
std::vector<MultipartPart> parse_multipart(std::string_view content_type, std::string_view body,
                                           const MultipartLimits& limits = {});

}  // namespace quillo::server::media
