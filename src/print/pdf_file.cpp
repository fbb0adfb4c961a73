// Exclusive creation of the temporary PDF copy, per platform.
#include "pdf_file.hpp"

#include "file_name.hpp"
#include "os_error.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "utf16.hpp"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quillo::print {

#ifdef _WIN32

NativePath stamped_pdf_path(const NativePath& folder, unsigned long long milliseconds,
                            std::string_view cleaned_name) {
  // The stamped name is built in UTF-8, then converted to UTF-16. It is appended after a backslash
  // unless the folder already ends in either separator.
  const std::u16string name = utf8_to_utf16(stamped_file_name(milliseconds, cleaned_name));
  NativePath path = folder;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path.push_back(L'\\');
  path.append(name.begin(), name.end());
  return path;
}

Outcome<NativePath> write_new_pdf(const NativePath& folder, unsigned long long milliseconds,
                                  std::string_view cleaned_name, std::string_view bytes) {
  // Set to "file exists" so that, if every attempt collides, the final failure reports that
  // condition.
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < kStampAttempts; ++attempt) {
    // Each attempt adds one to the stamp. Stamp 5000 with "a.pdf" tries "5000_a.pdf", then
    // "5001_a.pdf", and so on.
    NativePath path = stamped_pdf_path(folder, milliseconds + attempt, cleaned_name);
    // A NUL inside the name would silently cut the path short.
    if (path.find(L'\0') != NativePath::npos) return Failure{describe_os_error(ERROR_INVALID_NAME)};
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      // Only these two codes mean the name is taken and move on to the next stamp; any other error
      // ends the call.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return Failure{describe_os_error(static_cast<int>(error))};
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      // WriteFile takes a DWORD count, so a 3 GiB document goes out in three chunks of 2^30 bytes.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(file, bytes.data() + written, chunk, &done, nullptr)) {
        error = GetLastError();
        CloseHandle(file);
        // The error is captured before CloseHandle can change it, then the partial file is
        // removed.
        DeleteFileW(path.c_str());
        return Failure{describe_os_error(static_cast<int>(error))};
      }
      written += done;
    }
    // A failed close is handled like a failed write: the file is removed.
    if (!CloseHandle(file)) {
      error = GetLastError();
      DeleteFileW(path.c_str());
      return Failure{describe_os_error(static_cast<int>(error))};
    }
    return path;
  }
  return Failure{describe_os_error(static_cast<int>(error))};
}

#else

NativePath stamped_pdf_path(const NativePath& folder, unsigned long long milliseconds,
                            std::string_view cleaned_name) {
  NativePath path = folder;
  // Adds '/' only when the folder does not already end with one.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += stamped_file_name(milliseconds, cleaned_name);
  return path;
}

namespace {

// Writes everything, retrying short writes and interruptions; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A short write continues from the offset reached.
    const ssize_t done = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(done);
  }
  return 0;
}

}  // namespace

Outcome<NativePath> write_new_pdf(const NativePath& folder, unsigned long long milliseconds,
                                  std::string_view cleaned_name, std::string_view bytes) {
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < kStampAttempts; ++attempt) {
    NativePath path = stamped_pdf_path(folder, milliseconds + attempt, cleaned_name);
    // A NUL inside the name would silently cut the path short.
    if (path.find('\0') != NativePath::npos) return Failure{describe_os_error(EINVAL)};
    // Readable by the owner only: the folder is often shared by every user of the machine, and the print
    // program runs as the same user.
    int fd;
    do {
      // O_EXCL fails with EEXIST when the name exists, even as a symbolic link, which is not
      // followed. O_CLOEXEC keeps the descriptor out of programs started later.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error = errno;
      if (error == EEXIST) continue;
      return Failure{describe_os_error(error)};
    }
    error = write_all(fd, bytes);
    // A close error counts only if the write succeeded, and EINTR from close is not treated as a
    // failure.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) {
      ::unlink(path.c_str());
      return Failure{describe_os_error(error)};
    }
    return path;
  }
  // Reached only when all kStampAttempts names existed, so the failure reports EEXIST.
  return Failure{describe_os_error(error)};
}

#endif

}  // namespace quillo::print
