// Finding a program on a POSIX PATH without ever looking in the current folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::print {

// Splits a PATH value on ":"; empty entries are kept (as empty strings) so callers can see them.
std::vector<std::string> split_posix_path_list(std::string_view path_value);

// The first "<entry>/<name>" for which `is_executable` holds. Entries that are empty or relative would be
// resolved against the current folder and are skipped: a document folder must not be able to plant a
// program that the print command then runs.
std::optional<std::string> find_posix_executable(
    std::string_view name, std::string_view path_value,
    const std::function<bool(const std::string&)>& is_executable);

}  // namespace quillo::print
