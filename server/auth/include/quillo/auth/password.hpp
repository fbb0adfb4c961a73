// Password hashing with argon2id (libsodium). The stored form is the self-describing
// "$argon2id$v=19$m=...,t=...,p=1$salt$hash" text, so the cost can change later without breaking old hashes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillo::auth {

// Cost of a new hash: 2 passes over 32 MiB, a little over three times the common argon2id minimum (2 passes,
// 19 MiB) and half of libsodium's "interactive" preset (2 passes, 64 MiB). About 0.1 to 0.2 s on a shared
// two-core machine; a modest shop PC can verify a few sign-ins at once without swapping.
inline constexpr unsigned long long kPasswordOpsLimit = 2;
inline constexpr std::size_t kPasswordMemLimit = 32u * 1024u * 1024u;

// Length limits for a new password, in bytes (the collection's default rule).
inline constexpr std::size_t kPasswordMinLength = 8;
inline constexpr std::size_t kPasswordMaxLength = 71;

// Throws std::runtime_error only when the machine is out of memory.
std::string hash_password(std::string_view password);

// False for a wrong password and for anything that is not a hash of ours (an empty stored value included).
bool verify_password(std::string_view stored_hash, std::string_view password);

// True when a stored hash was made with other costs than today's (re-hash at the next good sign-in).
bool password_needs_rehash(std::string_view stored_hash);

}  // namespace quillo::auth
