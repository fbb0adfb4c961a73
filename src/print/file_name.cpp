// File-name cleaning: the nine characters that Windows refuses in a name, the default name and the
// extension the print action needs.
#include "file_name.hpp"

#include <algorithm>
#include <cctype>

namespace quillo::print {
namespace {

constexpr std::string_view kRefused = "<>:\"/\\|?*";
constexpr std::string_view kPdfExtension = ".pdf";

bool ends_with_pdf(std::string_view name) {
  if (name.size() < kPdfExtension.size()) return false;
  const std::string_view tail = name.substr(name.size() - kPdfExtension.size());
  return std::equal(tail.begin(), tail.end(), kPdfExtension.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

}  // namespace

std::string clean_file_name(const std::optional<std::string>& requested) {
  // An empty name would leave a file called only by its stamp, which no print action accepts.
  std::string name = requested && !requested->empty() ? *requested : std::string(kDefaultFileName);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return kRefused.find(c) != std::string_view::npos; }, '_');
  // Without the extension the system has no application registered to print the file, and the failure
  // would happen where the command can no longer report it.
  if (!ends_with_pdf(name)) name += kPdfExtension;
  return name;
}

std::string stamped_file_name(unsigned long long milliseconds, std::string_view cleaned_name) {
  std::string stamped = std::to_string(milliseconds);
  stamped += '_';
  stamped += cleaned_name;
  return stamped;
}

}  // namespace quillo::print
