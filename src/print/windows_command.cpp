// Command text, argument quoting and executable search for the Windows print launcher.
#include "windows_command.hpp"

namespace quillo::print {
namespace {

bool is_powershell_single_quote(char16_t c) {
  return c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B';
}

}  // namespace

std::u16string escape_powershell_single_quoted(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 8);
  for (const char16_t c : text) {
    out.push_back(c);
    if (is_powershell_single_quote(c)) out.push_back(c);
  }
  return out;
}

std::u16string powershell_print_command(std::u16string_view path) {
  return u"Start-Process -FilePath '" + escape_powershell_single_quoted(path) + u"' -Verb Print";
}

std::vector<std::u16string> powershell_print_arguments(std::u16string_view path) {
  return {u"-NoProfile", u"-NonInteractive", u"-Command", powershell_print_command(path)};
}

std::u16string quote_windows_argument(std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos) {
    // Unquoted, backslashes are literal: only a following double quote gives them a meaning.
    return std::u16string(argument);
  }
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // 2n backslashes + \" read back as n backslashes and a literal quote.
      out.append(backslashes * 2 + 1, u'\\');
      out.push_back(u'"');
    } else {
      out.append(backslashes, u'\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  // Doubled so that the closing quote is not taken as an escaped one.
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

std::u16string windows_command_line(const std::vector<std::u16string>& program_and_arguments) {
  std::u16string line;
  for (const auto& argument : program_and_arguments) {
    if (!line.empty()) line.push_back(u' ');
    line += quote_windows_argument(argument);
  }
  return line;
}

std::vector<std::u16string> split_windows_path_list(std::u16string_view path_value) {
  std::vector<std::u16string> parts;
  std::u16string current;
  bool quoted = false;
  for (const char16_t c : path_value) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (c == u';' && !quoted) {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

bool is_absolute_windows_folder(std::u16string_view folder) {
  const auto is_separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  const auto is_letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  if (folder.size() >= 3 && is_letter(folder[0]) && folder[1] == u':' && is_separator(folder[2])) return true;
  return folder.size() >= 3 && is_separator(folder[0]) && is_separator(folder[1]) && !is_separator(folder[2]);
}

std::vector<std::u16string> windows_search_folders(std::u16string_view own_folder,
                                                   std::u16string_view system_folder,
                                                   std::u16string_view windows_folder,
                                                   std::u16string_view path_value) {
  std::vector<std::u16string> folders;
  const auto add = [&folders](std::u16string_view folder) {
    if (is_absolute_windows_folder(folder)) folders.emplace_back(folder);
  };
  add(own_folder);
  add(system_folder);
  add(windows_folder);
  for (const auto& entry : split_windows_path_list(path_value)) add(entry);
  return folders;
}

std::u16string join_windows_path(std::u16string_view folder, std::u16string_view file_name) {
  std::u16string path(folder);
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
  path += file_name;
  return path;
}

std::optional<std::u16string> find_windows_executable(
    std::u16string_view name, const std::vector<std::u16string>& folders,
    const std::function<bool(const std::u16string&)>& is_file) {
  const std::u16string file_name = std::u16string(name) + u".exe";
  for (const auto& folder : folders) {
    if (!is_absolute_windows_folder(folder)) continue;
    std::u16string candidate = join_windows_path(folder, file_name);
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quillo::print
