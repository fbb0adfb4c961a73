// The platform's own path form: bytes on POSIX systems, UTF-16 on Windows, so that no path the system
// hands us is damaged by a conversion before the file is written.
#pragma once

#include <string>

namespace quillo::print {

#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

}  // namespace quillo::print
