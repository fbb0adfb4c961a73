// Password hashing: argon2id with our costs, salted, and verified only by the right password.
#include <gtest/gtest.h>

#include <string>

#include "quillo/auth/password.hpp"

namespace quillo::auth {
namespace {

TEST(Password, HashIsArgon2idWithOurCostsAndASalt) {
  const auto a = hash_password("correct horse");
  const auto b = hash_password("correct horse");
  // rfind with position 0 matches only at the very start, so this checks that the stored string
  // begins with the algorithm, the version and the memory, time and parallelism costs. The hash is
  // printed if the check fails.
  EXPECT_EQ(a.rfind("$argon2id$v=19$m=32768,t=2,p=1$", 0), 0u) << a;
  // Two hashes of one password differ only because each carries its own random salt.
  EXPECT_NE(a, b);  // salted
  // A freshly made hash already meets the current costs, so it must not be flagged for rehashing.
  EXPECT_FALSE(password_needs_rehash(a));
}

TEST(Password, VerifiesOnlyTheRightPassword) {
  const std::string stored = hash_password("Motdepasse-été 2026");
  struct Case {
    const char* name;
    std::string hash;
    std::string attempt;
    bool ok;
  };
  // Every case except the exact password must fail, including malformed stored values: an empty
  // one, plain text, a hash cut four characters short, and an argon2i (not argon2id) hash.
  const Case cases[] = {
      {"same password", stored, "Motdepasse-été 2026", true},
      {"other case", stored, "motdepasse-été 2026", false},
      {"one character short", stored, "Motdepasse-été 202", false},
      {"trailing space", stored, "Motdepasse-été 2026 ", false},
      {"empty attempt", stored, "", false},
      {"empty stored hash", "", "Motdepasse-été 2026", false},
      {"plain text stored", "Motdepasse-été 2026", "Motdepasse-été 2026", false},
      {"truncated hash", stored.substr(0, stored.size() - 4), "Motdepasse-été 2026", false},
      {"argon2i hash", "$argon2i$v=19$m=32768,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_password(c.hash, c.attempt), c.ok) << c.name;
  }
}

TEST(Password, EmbeddedNulIsPartOfThePassword) {
  // The length argument keeps the NUL and the three bytes after it. Building from the bare literal
  // would stop at the NUL and give "abc".
  const std::string with_nul("abc\0def", 7);
  const auto stored = hash_password(with_nul);
  EXPECT_TRUE(verify_password(stored, with_nul));
  EXPECT_FALSE(verify_password(stored, "abc"));
}

TEST(Password, OlderCostsAskForARehash) {
  // An empty stored value counts as needing a rehash, and so does a hash whose memory cost is
  // 65536 instead of the current 32768.
  EXPECT_TRUE(password_needs_rehash(""));
  EXPECT_TRUE(
      password_needs_rehash("$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                            "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g"));
}

}  // namespace
}  // namespace quillo::auth
