// Writing the decoded document to a new file in the temporary folder.
#pragma once

#include <string_view>

#include "native_path.hpp"
#include "outcome.hpp"

namespace quillo::print {

// How many following millisecond numbers are tried when the stamped name is already taken.
inline constexpr unsigned kStampAttempts = 1000;

// `<folder>/<milliseconds>_<cleaned name>` (no separator added when the folder already ends with one).
NativePath stamped_pdf_path(const NativePath& folder, unsigned long long milliseconds,
                            std::string_view cleaned_name);

// Creates the stamped file exclusively and writes `bytes` to it. When the name exists (a document of the
// same name stamped in the same millisecond, possibly still being printed) the next millisecond number is
// taken instead, up to kStampAttempts numbers. Returns the path written; a failure holds the system's
// description "<message> (os error <code>)". A file that cannot be completely written is removed.
Outcome<NativePath> write_new_pdf(const NativePath& folder, unsigned long long milliseconds,
                                  std::string_view cleaned_name, std::string_view bytes);

}  // namespace quillo::print
