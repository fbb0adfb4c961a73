// Millisecond stamp of the system clock.
#include "timestamp.hpp"

namespace quillo::print {

Outcome<unsigned long long> epoch_milliseconds(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return Failure{"second time provided was later than self"};
  }
  return static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace quillo::print
