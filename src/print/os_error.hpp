// Text of an operating-system error as the print command reports it.
#pragma once

#include <string>

namespace quillo::print {

// "<system message> (os error <code>)": `code` is an errno value on POSIX systems and a Win32 error code
// (GetLastError) on Windows.
std::string describe_os_error(int code);

}  // namespace quillo::print
