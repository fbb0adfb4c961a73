// The print command offered to the page: decode a Base64 PDF, write it to the temporary folder, hand it to
// the platform's print launcher.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillo::print {

// `args` is the JSON object the page passed. Returns nullopt on success (the page's promise resolves with
// null) or the error text the promise is rejected with.
std::optional<std::string> print_pdf(const nlohmann::json& args);

}  // namespace quillo::print
