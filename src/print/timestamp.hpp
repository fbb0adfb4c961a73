// The millisecond stamp that prefixes every temporary copy.
#pragma once

#include <chrono>

#include "outcome.hpp"

namespace quillo::print {

// Whole milliseconds since 1970-01-01 00:00:00 UTC, rounded down. A clock set before 1970 fails with
// "second time provided was later than self".
Outcome<unsigned long long> epoch_milliseconds(std::chrono::system_clock::time_point now);

}  // namespace quillo::print
