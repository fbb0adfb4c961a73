// argon2id password hashing through libsodium's crypto_pwhash_str family.
#include "quillo/auth/password.hpp"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace quillo::auth {
namespace {

// Runs sodium_init once per process. If it throws, std::call_once leaves the flag unset, so the
// next call to any function here tries again rather than going on with an unstarted library.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  });
}

}  // namespace

std::string hash_password(std::string_view password) {
  init_sodium();
  // Sized by libsodium to hold the longest encoded hash plus its terminating NUL.
  char out[crypto_pwhash_STRBYTES];
  // Uses argon2id with the configured operation and memory limits. The encoded string it produces
  // carries the algorithm, parameters and salt, so verify_password needs nothing else stored.
  // Raising the limits makes password_needs_rehash report older hashes.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kPasswordOpsLimit, kPasswordMemLimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return std::string(out);
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  init_sodium();
  // crypto_pwhash_str_verify wants a NUL-terminated string that fits its buffer.
  if (stored_hash.empty() || stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  // Only argon2id encodings are accepted. Any other prefix, argon2i included, fails here before
  // libsodium is called.
  if (stored_hash.substr(0, 10) != "$argon2id$") return false;
  // Copies the view so the hash gets the NUL terminator that a string_view does not guarantee.
  const std::string terminated(stored_hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

bool password_needs_rehash(std::string_view stored_hash) {
  init_sodium();
  // Unlike verify_password, an empty or oversized hash counts as needing a new hash rather than as
  // a mismatch.
  if (stored_hash.empty() || stored_hash.size() >= crypto_pwhash_STRBYTES) return true;
  const std::string terminated(stored_hash);
  // libsodium returns 0 only when the hash already uses these limits. Both "different parameters"
  // (1) and "unreadable" (-1) give true.
  return crypto_pwhash_str_needs_rehash(terminated.c_str(), kPasswordOpsLimit, kPasswordMemLimit) != 0;
}

}  // namespace quillo::auth
