// The date macros of the filter language, computed from one instant so that a whole expression sees the same
// "now". Texts use the server's date-time form, which compares correctly as text.
#include "datetime.hpp"

#include <chrono>
#include <cstdio>

namespace quillo::filter::detail {

namespace {

using namespace std::chrono;
using Instant = sys_time<milliseconds>;

std::optional<Instant> parse_instant(std::string_view s) {
  // Exactly "YYYY-MM-DD HH:MM:SS.sssZ".
  if (s.size() != 24) return std::nullopt;
  int v[7] = {};
  const int widths[7] = {4, 2, 2, 2, 2, 2, 3};
  const char seps[7] = {'-', '-', ' ', ':', ':', '.', 'Z'};
  std::size_t pos = 0;
  for (int k = 0; k < 7; ++k) {
    for (int d = 0; d < widths[k]; ++d) {
      const char c = s[pos++];
      // Accepts ASCII digits only, so no sign or space can appear inside a group.
      if (c < '0' || c > '9') return std::nullopt;
      v[k] = v[k] * 10 + (c - '0');
    }
    // Every group, the milliseconds included, must be followed by its separator, and the last one
    // is 'Z'. pos ends at exactly 24.
    if (s[pos++] != seps[k]) return std::nullopt;
  }
  const year_month_day ymd{year{v[0]}, month{static_cast<unsigned>(v[1])}, day{static_cast<unsigned>(v[2])}};
  // ymd.ok() rejects impossible days such as February 30. The time fields are range-checked, while
  // three digits of milliseconds cannot exceed 999.
  if (!ymd.ok() || v[3] > 23 || v[4] > 59 || v[5] > 59) return std::nullopt;
  return Instant{sys_days{ymd}} + hours{v[3]} + minutes{v[4]} + seconds{v[5]} + milliseconds{v[6]};
}

// Inverse of parse_instant. floor<days> splits the instant into a UTC calendar day and the time
// since that day began.
std::string format(Instant t) {
  const auto day_start = floor<days>(t);
  const year_month_day ymd{day_start};
  const hh_mm_ss<milliseconds> hms{t - day_start};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

// The last millisecond of last_day, 23:59:59.999, so `<= @todayEnd` includes the whole day.
Instant end_of(sys_days last_day) {
  return Instant{last_day} + days{1} - milliseconds{1};
}

}  // namespace

// A now_text that cannot be parsed, including an empty one, falls back to the system clock,
// truncated to milliseconds.
std::optional<MacroValue> date_macro(std::string_view name, std::string_view now_text) {
  Instant now;
  if (auto parsed = parse_instant(now_text)) {
    now = *parsed;
  } else {
    now = floor<milliseconds>(system_clock::now());
  }
  const sys_days today = floor<days>(now);
  const year_month_day ymd{today};
  const hh_mm_ss<milliseconds> hms{now - today};
  const sys_days month_first{ymd.year() / ymd.month() / 1};
  // `last` gives the month's final day, whichever of 28 to 31 that is.
  const sys_days month_last{ymd.year() / ymd.month() / last};

  if (name == "@now") return format(now);
  // Shifts by exactly 24 hours and keeps the time of day, rather than giving a day boundary.
  if (name == "@yesterday") return format(now - days{1});
  if (name == "@tomorrow") return format(now + days{1});
  if (name == "@todayStart") return format(Instant{today});
  if (name == "@todayEnd") return format(end_of(today));
  if (name == "@monthStart") return format(Instant{month_first});
  if (name == "@monthEnd") return format(end_of(month_last));
  if (name == "@yearStart") return format(Instant{sys_days{ymd.year() / January / 1}});
  if (name == "@yearEnd") return format(end_of(sys_days{ymd.year() / December / 31}));
  if (name == "@second") return static_cast<std::int64_t>(hms.seconds().count());
  if (name == "@minute") return static_cast<std::int64_t>(hms.minutes().count());
  if (name == "@hour") return static_cast<std::int64_t>(hms.hours().count());
  if (name == "@day") return static_cast<std::int64_t>(static_cast<unsigned>(ymd.day()));
  if (name == "@month") return static_cast<std::int64_t>(static_cast<unsigned>(ymd.month()));
  if (name == "@year") return static_cast<std::int64_t>(static_cast<int>(ymd.year()));
  // c_encoding counts Sunday as 0 through Saturday as 6.
  if (name == "@weekday") return static_cast<std::int64_t>(weekday{today}.c_encoding());
  // Any other name gives nullopt, which the compiler reports as an unsupported identifier.
  return std::nullopt;
}

}  // namespace quillo::filter::detail
