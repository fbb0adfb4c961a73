// System messages for errno values and Win32 error codes.
#include "os_error.hpp"

#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <iterator>

#include "utf16.hpp"
#else
#include <system_error>
#endif

namespace quillo::print {

#ifdef _WIN32

std::string describe_os_error(int code) {
  wchar_t buffer[512];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // System messages end with a line break that has no place inside one line of error text.
  while (length > 0 &&
         (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ')) {
    --length;
  }
  const std::string message =
      length > 0 ? utf16_to_utf8(std::u16string(buffer, buffer + length)) : std::string("Unknown error");
  return message + " (os error " + std::to_string(code) + ")";
}

#else

std::string describe_os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

#endif

}  // namespace quillo::print
