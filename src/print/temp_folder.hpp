// The per-user temporary folder where printed documents are written.
#pragma once

#include <string>
#include <string_view>

#include "native_path.hpp"
#include "outcome.hpp"

namespace quillo::print {

// POSIX rule: `TMPDIR` when set and not empty, otherwise "/tmp"; a relative value is taken from
// `current_folder` so that the path handed to the print program is absolute (and cannot start with "-").
std::string posix_temporary_folder(const char* tmpdir, std::string_view current_folder);

// The folder as the system reports it: the rule above on POSIX systems, GetTempPathW on Windows (which
// follows TMP, TEMP and USERPROFILE). A failure holds the system's description.
Outcome<NativePath> temporary_folder();

}  // namespace quillo::print
