// The sign-in failure limiter: limits per identity and per address, the sliding window, bounded memory.
#include <gtest/gtest.h>

#include <string>

#include "quillo/auth/rate_limiter.hpp"

namespace quillo::auth {
namespace {

using Clock = SignInLimiter::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(SignInLimiter, FifthFailureOfAnIdentityBlocksIt) {
  SignInLimiter limiter;
  // Starting an hour past the clock's epoch keeps t0 minus a 15-minute window still after the
  // epoch.
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  // Each of the first five attempts is allowed before its failure is recorded. The fifth failure
  // reaches the identity limit, so every later check for this identity is refused.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(limiter.allowed("a@b.c", "10.0.0.1", t0)) << i;
    limiter.record_failure("a@b.c", "10.0.0.1", t0);
  }
  struct Case {
    const char* name;
    const char* identity;
    const char* address;
    bool allowed;
  };
  // The identity block ignores letter case and follows the identity to other addresses. Another
  // identity from the same address has only five failures there, under the address limit, so it is
  // still allowed.
  const Case cases[] = {
      {"same identity, same address", "a@b.c", "10.0.0.1", false},
      {"same identity, other letter case", "A@B.C", "10.0.0.1", false},
      {"same identity, other address", "a@b.c", "10.0.0.2", false},
      {"other identity, same address", "x@b.c", "10.0.0.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(limiter.allowed(c.identity, c.address, t0), c.allowed) << c.name;
}

TEST(SignInLimiter, TwentiethFailureOfAnAddressBlocksEveryIdentityFromIt) {
  SignInLimiter limiter;
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 20; ++i) {
    const std::string identity = "user" + std::to_string(i) + "@b.c";
    ASSERT_TRUE(limiter.allowed(identity, "10.0.0.9", t0)) << i;
    limiter.record_failure(identity, "10.0.0.9", t0);
  }
  EXPECT_FALSE(limiter.allowed("fresh@b.c", "10.0.0.9", t0));
  EXPECT_TRUE(limiter.allowed("fresh@b.c", "10.0.0.10", t0));
}

TEST(SignInLimiter, WindowSlides) {
  SignInLimiter limiter;  // 5 per identity in 15 minutes
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  // Failures at 0, 1, 2, 3 and 4 minutes.
  for (int i = 0; i < 5; ++i) limiter.record_failure("a@b.c", "ip", t0 + minutes(i));
  struct Case {
    const char* name;
    Clock::duration at;
    bool allowed;
  };
  // Failures sit at minutes 0 to 4. At 15 minutes minus a second the one at minute 0 still counts;
  // at exactly 15 minutes it has left, leaving four, under the limit of five.
  const Case cases[] = {
      {"right after the fifth", minutes(4), false},
      {"just before the first leaves the window", minutes(15) - seconds(1), false},
      {"the first has left the window", minutes(15), true},
  };
  for (const auto& c : cases) EXPECT_EQ(limiter.allowed("a@b.c", "ip", t0 + c.at), c.allowed) << c.name;
  // One more failure at 15 minutes fills the window again (failures at 1..4 and 15).
  limiter.record_failure("a@b.c", "ip", t0 + minutes(15));
  EXPECT_FALSE(limiter.allowed("a@b.c", "ip", t0 + minutes(15)));
  // By minute 16 the failure at minute 1 has also left, leaving 2, 3, 4 and 15.
  EXPECT_TRUE(limiter.allowed("a@b.c", "ip", t0 + minutes(16)));
}

TEST(SignInLimiter, SuccessClearsTheIdentityButNotTheAddress) {
  // The limits here are 3 per identity and 4 per address, so the two kinds of limit can be told
  // apart.
  SignInLimiter limiter({.per_identity = 3, .per_address = 4, .window = minutes(15), .max_keys = 100});
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) limiter.record_failure("a@b.c", "ip", t0);
  EXPECT_FALSE(limiter.allowed("a@b.c", "ip2", t0));
  limiter.record_success("A@b.c");
  EXPECT_TRUE(limiter.allowed("a@b.c", "ip2", t0));
  limiter.record_failure("z@b.c", "ip", t0);
  EXPECT_FALSE(limiter.allowed("a@b.c", "ip", t0));  // the address reached 4
}

TEST(SignInLimiter, MemoryStaysBounded) {
  SignInLimiter limiter({.per_identity = 5, .per_address = 20, .window = minutes(15), .max_keys = 50});
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  // Ten thousand distinct identity and address pairs are recorded against max_keys 50. The check
  // allows at most 100 tracked keys, twice max_keys.
  for (int i = 0; i < 10000; ++i) {
    limiter.record_failure("user" + std::to_string(i), "ip" + std::to_string(i), t0 + seconds(i % 60));
  }
  EXPECT_LE(limiter.tracked_keys(), 100u);
  // Expired keys are dropped when they are next looked at.
  EXPECT_TRUE(limiter.allowed("user9999", "ip9999", t0 + std::chrono::hours(1)));
}

}  // namespace
}  // namespace quillo::auth
