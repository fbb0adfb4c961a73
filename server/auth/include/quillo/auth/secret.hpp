// The server's token secret, kept in <data>/secret.key (mode 0600). Never printed or logged.
#pragma once

#include <filesystem>
#include <string>

namespace quillo::auth {

inline constexpr const char* kSecretFileName = "secret.key";

// Reads the secret of the data folder, creating it (64 random characters, mode 0600, created exclusively so
// two starting processes agree on one secret) when absent. Throws std::runtime_error when the file cannot be
// read or created, or holds fewer than 32 characters.
std::string load_or_create_secret(const std::filesystem::path& data_dir);

}  // namespace quillo::auth
