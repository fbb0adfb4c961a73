// The date macros of the filter language (@now, @todayStart, @monthEnd, @weekday...), all in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillo::filter::detail {

using MacroValue = std::variant<std::string, std::int64_t>;

// The value of macro `name` (with its '@') at the instant `now` ("YYYY-MM-DD HH:MM:SS.sssZ"; empty or
// unreadable: the system clock). nullopt when `name` is not a date macro.
std::optional<MacroValue> date_macro(std::string_view name, std::string_view now);

}  // namespace quillo::filter::detail
