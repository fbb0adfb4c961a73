// POSIX PATH search used by the print launcher.
#include "path_search.hpp"

namespace quillo::print {

// Splits on every colon, so "/bin::/usr/bin" gives "/bin", "", "/usr/bin" and a trailing colon
// gives a final empty entry.
std::vector<std::string> split_posix_path_list(std::string_view path_value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path_value.find(':', start);
    if (colon == std::string_view::npos) {
      entries.emplace_back(path_value.substr(start));
      return entries;
    }
    entries.emplace_back(path_value.substr(start, colon - start));
    start = colon + 1;
  }
}

std::optional<std::string> find_posix_executable(
    std::string_view name, std::string_view path_value,
    const std::function<bool(const std::string&)>& is_executable) {
  for (const auto& entry : split_posix_path_list(path_value)) {
    // Empty and relative entries are skipped. "/bin" and "/bin/" both give "/bin/lp", and the
    // first candidate that passes `is_executable` wins, so PATH order decides.
    if (entry.empty() || entry.front() != '/') continue;
    std::string candidate = entry;
    if (candidate.back() != '/') candidate.push_back('/');
    candidate += name;
    if (is_executable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quillo::print
