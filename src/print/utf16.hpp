// UTF-8 <-> UTF-16 conversions for the Windows side of the print command (file names, paths, the
// PowerShell command line). Platform-free so that they are tested everywhere.
#pragma once

#include <string>
#include <string_view>

namespace quillo::print {

// Each malformed UTF-8 sequence (bad lead or continuation byte, overlong form, encoded surrogate, value
// past U+10FFFF, truncated end) becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Unpaired surrogates, which Windows allows in file names, become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The same replacement without leaving UTF-16: unpaired surrogates become U+FFFD.
std::u16string replace_unpaired_surrogates(std::u16string_view text);

}  // namespace quillo::print
