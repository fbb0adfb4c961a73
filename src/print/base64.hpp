// Strict decoder for the standard Base64 alphabet with required padding, used for the PDF the page sends.
#pragma once

#include <string>
#include <string_view>

#include "outcome.hpp"

namespace quillo::print {

// Decodes `text` (alphabet A-Z a-z 0-9 + /, complete four-character groups, canonical "=" padding, zero
// leftover bits). The result holds the decoded bytes; a failure holds one of the four descriptions
// "Invalid symbol N, offset M.", "Invalid last symbol N, offset M.", "Invalid input length: N" or
// "Invalid padding".
Outcome<std::string> decode_base64_strict(std::string_view text);

}  // namespace quillo::print
