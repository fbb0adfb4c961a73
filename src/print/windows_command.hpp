// The pure parts of starting the print on Windows: quoting the path for PowerShell, the command text,
// joining arguments into a command line, and where the PowerShell executable is looked for. They hold no
// system calls so they are built and tested on every platform; print_launcher_win32.cpp uses them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::print {

// Doubles every character PowerShell takes as a single quote inside a single-quoted literal: U+0027 and
// U+2018..U+201B. Everything else is taken literally by such a literal and stays as it is.
std::u16string escape_powershell_single_quoted(std::u16string_view text);

// `Start-Process -FilePath '<escaped path>' -Verb Print`.
std::u16string powershell_print_command(std::u16string_view path);

// The arguments PowerShell is started with: -NoProfile -NonInteractive -Command <command text>.
std::vector<std::u16string> powershell_print_arguments(std::u16string_view path);

// One argument quoted by the rules the Microsoft C runtime (and CommandLineToArgvW) use to split a
// command line: quoted when empty or holding a space, tab or double quote; inside quotes, backslashes
// before a double quote are doubled and the quote is escaped, and trailing backslashes are doubled.
std::u16string quote_windows_argument(std::u16string_view argument);

// The program followed by its arguments, each quoted as above and separated by one space.
std::u16string windows_command_line(const std::vector<std::u16string>& program_and_arguments);

// Splits a Windows PATH value on ";" (a double-quoted part may contain ";"; the quotes are removed).
std::vector<std::u16string> split_windows_path_list(std::u16string_view path_value);

// A drive-absolute ("C:\...") or UNC ("\\server\...") folder. Anything else ("", ".", "bin", "C:bin",
// "\bin") is resolved against the current folder or drive, which is never searched.
bool is_absolute_windows_folder(std::u16string_view folder);

// The folders searched for an executable, in order: the shell's own folder, the system folder, the
// Windows folder, then the PATH entries; relative entries are dropped.
std::vector<std::u16string> windows_search_folders(std::u16string_view own_folder,
                                                   std::u16string_view system_folder,
                                                   std::u16string_view windows_folder,
                                                   std::u16string_view path_value);

// `folder` joined to `file_name` with a backslash unless the folder already ends with a separator.
std::u16string join_windows_path(std::u16string_view folder, std::u16string_view file_name);

// The first `<folder>\<name>.exe` for which `is_file` holds, in the order of `folders`.
std::optional<std::u16string> find_windows_executable(
    std::u16string_view name, const std::vector<std::u16string>& folders,
    const std::function<bool(const std::u16string&)>& is_file);

}  // namespace quillo::print
