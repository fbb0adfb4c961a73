// The data folder's token secret: read it, or make it once with owner-only permissions.
#include "quillo/auth/secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quillo/auth/random.hpp"

namespace quillo::auth {
namespace {

// Trailing newline, carriage return and space bytes are stripped. The 32-character minimum matches
// what TokenService's constructor demands of a secret.
std::string read_secret(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the token secret file");
  std::ostringstream text;
  text << in.rdbuf();
  std::string secret = text.str();
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' ')) {
    secret.pop_back();
  }
  if (secret.size() < 32) throw std::runtime_error("the token secret file is too short");
  return secret;
}

}  // namespace

// The secret is the token secret file inside data_dir. A new one is 64 alphanumeric characters
// followed by a newline, which read_secret strips again.
std::string load_or_create_secret(const std::filesystem::path& data_dir) {
  const auto file = data_dir / kSecretFileName;
  const std::string fresh = random_alphanumeric(64);
  // O_EXCL makes creation atomic, and a file already present sends control to read_secret instead.
  // O_NOFOLLOW refuses a symbolic link as the last path component.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_secret(file);
    throw std::runtime_error(std::string("cannot create the token secret file: ") + std::strerror(errno));
  }
  // The umask cannot widen 0600, but an explicit fchmod documents the intent and survives odd umasks.
  ::fchmod(fd, 0600);
  const std::string line = fresh + "\n";
  std::size_t written = 0;
  // Loops because write may store fewer bytes than asked. A call interrupted by a signal (EINTR)
  // is retried.
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(file.c_str());
      throw std::runtime_error("cannot write the token secret file");
    }
    written += static_cast<std::size_t>(n);
  }
  // fsync puts the secret on disk before it is returned for signing tokens.
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("cannot write the token secret file");
  return fresh;
}

}  // namespace quillo::auth
