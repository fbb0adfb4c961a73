// The name given to the temporary copy of a printed document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillo::print {

inline constexpr std::string_view kDefaultFileName = "recu_quillo.pdf";

// Absent, null or empty names take the default; each of < > : " / \ | ? * becomes "_"; a name that does
// not end in ".pdf" (any case) gets ".pdf" appended so the system knows how to print it. Nothing else
// changes: case, spaces, dots, control characters and non-Latin letters stay, and the length is not limited.
std::string clean_file_name(const std::optional<std::string>& requested);

// "<milliseconds>_<cleaned name>", the final path component of the temporary copy.
std::string stamped_file_name(unsigned long long milliseconds, std::string_view cleaned_name);

}  // namespace quillo::print
