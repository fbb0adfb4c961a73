// Temporary folder lookup for each platform.
#include "temp_folder.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "os_error.hpp"
#else
#include <unistd.h>

#include <cstdlib>
#include <vector>
#endif

namespace quillo::print {

std::string posix_temporary_folder(const char* tmpdir, std::string_view current_folder) {
  // An empty TMPDIR would put documents in whatever folder the shell was started from.
  std::string folder = tmpdir != nullptr && tmpdir[0] != '\0' ? std::string(tmpdir) : std::string("/tmp");
  if (folder.front() != '/' && !current_folder.empty()) {
    std::string absolute(current_folder);
    if (absolute.back() != '/') absolute.push_back('/');
    folder = absolute + folder;
  }
  return folder;
}

#ifdef _WIN32

Outcome<NativePath> temporary_folder() {
  // MAX_PATH + 1 is the documented maximum GetTempPathW returns; ask again if it ever says otherwise.
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return Failure{describe_os_error(static_cast<int>(GetLastError()))};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length + 1, L'\0');
  }
  return Failure{describe_os_error(ERROR_INSUFFICIENT_BUFFER)};
}

#else

Outcome<NativePath> temporary_folder() {
  std::string current;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] != '\0' && tmpdir[0] != '/') {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) != nullptr) current = buffer.data();
  }
  return posix_temporary_folder(tmpdir, current);
}

#endif

}  // namespace quillo::print
