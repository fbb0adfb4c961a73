// The Windows print launcher: `powershell.exe -NoProfile -NonInteractive -Command "Start-Process
// -FilePath '<path>' -Verb Print"`, found by our own search (the shell's folder, the system folder, the
// Windows folder, PATH; never the current folder) and started with CreateProcessW without waiting.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "os_error.hpp"
#include "print_launcher.hpp"
#include "utf16.hpp"
#include "windows_command.hpp"

namespace quillo::print {
namespace {

std::u16string to_u16(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}
std::wstring to_wide(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

// Calls `query(buffer, size)` (a Win32 function that returns the length it needs when the buffer is too
// small) until the whole value fits. Empty when the query fails.
template <class Query>
std::wstring query_string(Query query) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = query(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(static_cast<std::size_t>(length) + 1, L'\0');
  }
  return {};
}

std::wstring own_folder() {
  // GetModuleFileNameW truncates instead of reporting the needed size, so grow until it stops filling
  // the whole buffer.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      const std::size_t separator = buffer.find_last_of(L"\\/");
      return separator == std::wstring::npos ? std::wstring() : buffer.substr(0, separator);
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
  return {};
}

bool is_file(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::optional<std::string> start_print(const NativePath& file) {
  const std::wstring system_folder =
      query_string([](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
  const std::wstring windows_folder =
      query_string([](wchar_t* buffer, DWORD size) { return GetWindowsDirectoryW(buffer, size); });
  const std::wstring path_value = query_string(
      [](wchar_t* buffer, DWORD size) { return GetEnvironmentVariableW(L"PATH", buffer, size); });
  const std::vector<std::u16string> folders = windows_search_folders(
      to_u16(own_folder()), to_u16(system_folder), to_u16(windows_folder), to_u16(path_value));
  const std::optional<std::u16string> powershell = find_windows_executable(u"powershell", folders, is_file);
  if (!powershell) return std::string("program not found");

  // The path becomes text with unpaired surrogates replaced, then sits in a single-quoted literal.
  std::vector<std::u16string> argv{u"powershell"};
  for (auto& argument : powershell_print_arguments(replace_unpaired_surrogates(to_u16(file)))) {
    argv.push_back(std::move(argument));
  }
  // CreateProcessW may write into the command line, so it gets its own buffer.
  std::wstring command_line = to_wide(windows_command_line(argv));
  const std::wstring application = to_wide(*powershell);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handles are inherited: the shell has no standard streams to pass on, and any other inheritable
  // handle it holds is none of PowerShell's business.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return describe_os_error(static_cast<int>(GetLastError()));
  }
  // Not waited for, its exit code is never read: the handles are released at once.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::nullopt;
}

}  // namespace quillo::print

#endif
