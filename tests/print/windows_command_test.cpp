// The platform-free parts of the Windows launcher: PowerShell quoting, the command text, command-line
// quoting (checked against a splitter that follows the C runtime's rules) and the executable search.
#include "windows_command.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "msvc_argv.hpp"
#include "utf16.hpp"

namespace quillo::print {
namespace {

// Converts to UTF-8 so comparisons and failure messages work on std::string rather than on
// char16_t units.
std::string u8(std::u16string_view text) {
  return utf16_to_utf8(text);
}

// The ASCII apostrophe and U+2018 to U+201B are each doubled. U+2017 and U+201C sit just outside
// that range and stay single.
TEST(PowerShellQuoting, EverySingleQuoteFormIsDoubled) {
  struct Case {
    std::u16string text;
    std::u16string escaped;
  };
  const std::vector<Case> cases = {
      {u"C:\\Temp\\1_recu_quillo.pdf", u"C:\\Temp\\1_recu_quillo.pdf"},
      {u"C:\\Users\\O'Neil\\AppData\\Local\\Temp\\1_a.pdf",
       u"C:\\Users\\O''Neil\\AppData\\Local\\Temp\\1_a.pdf"},
      {u"\u2018", u"\u2018\u2018"},
      {u"\u2019", u"\u2019\u2019"},
      {u"\u201A", u"\u201A\u201A"},
      {u"\u201B", u"\u201B\u201B"},
      {u"'\u2018\u2019\u201A\u201B'", u"''\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B''"},
      {u"''", u"''''"},
      // Taken literally by a single-quoted literal: left alone.
      {u"\"\u201C\u201D`$(Get-Item)$x;&|", u"\"\u201C\u201D`$(Get-Item)$x;&|"},
      {u"\u2017\u201C", u"\u2017\u201C"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u8(escape_powershell_single_quoted(c.text)), u8(c.escaped)) << u8(c.text);
  }
}

TEST(PowerShellQuoting, CommandTextAndArguments) {
  // Worked example: O'Neil becomes O''Neil and l’an becomes l’’an, and the whole path is wrapped
  // in single quotes between -FilePath and -Verb Print.
  EXPECT_EQ(u8(powershell_print_command(u"C:\\Users\\O'Neil\\Temp\\1_l\u2019an.pdf")),
            u8(u"Start-Process -FilePath 'C:\\Users\\O''Neil\\Temp\\1_l\u2019\u2019an.pdf' -Verb Print"));
  // The command text is a single argument even with a space in the path; quoting for the process
  // command line happens later, in windows_command_line.
  const std::vector<std::u16string> expected = {u"-NoProfile", u"-NonInteractive", u"-Command",
                                                u"Start-Process -FilePath 'C:\\T\\1_a b.pdf' -Verb Print"};
  EXPECT_EQ(powershell_print_arguments(u"C:\\T\\1_a b.pdf"), expected);
}

TEST(PowerShellQuoting, AQuoteInThePathCannotEndTheLiteral) {
  // Whatever the path holds, the literal ends exactly where the command puts its closing quote: scanning
  // with PowerShell's rule (a doubled quote character is one literal quote) never leaves the literal early.
  for (const std::u16string path :
       {u"C:\\a'b", u"C:\\a\u2019; Remove-Item C:\\ -Recurse; \u2018", u"'", u"\u201B\u201B\u201B", u"x'"}) {
    const std::u16string command = powershell_print_command(path);
    const std::u16string prefix = u"Start-Process -FilePath '";
    ASSERT_EQ(command.substr(0, prefix.size()), prefix);
    std::size_t i = prefix.size();
    std::u16string literal;
    // These are the same five characters the escaper doubles, so the scan follows the escaper's
    // own rule.
    const auto is_quote = [](char16_t c) { return c == u'\'' || (c >= u'\u2018' && c <= u'\u201B'); };
    while (i < command.size()) {
      // A quote followed by another quote is one literal character and both are consumed; a lone
      // quote ends the literal.
      if (is_quote(command[i])) {
        if (i + 1 < command.size() && is_quote(command[i + 1])) {
          literal.push_back(command[i]);
          i += 2;
          continue;
        }
        break;
      }
      literal.push_back(command[i++]);
    }
    EXPECT_EQ(u8(literal), u8(path));
    // For the path x' the command holds 'x''' and the scan reads x, then the doubled pair as one
    // quote, then stops at the last quote, leaving exactly ' -Verb Print.
    EXPECT_EQ(u8(command.substr(i)), "' -Verb Print");
  }
}

TEST(CommandLineQuoting, Table) {
  struct Case {
    std::u16string argument;
    std::u16string quoted;
  };
  const std::vector<Case> cases = {
      {u"", u"\"\""},
      {u"-NoProfile", u"-NoProfile"},
      {u"powershell", u"powershell"},
      {u"a b", u"\"a b\""},
      {u"a\tb", u"\"a\tb\""},
      {u"a\"b", u"\"a\\\"b\""},
      {u"a\\b", u"a\\b"},
      {u"a\\\\b", u"a\\\\b"},
      {u"\\\\server\\share\\", u"\\\\server\\share\\"},
      {u"a\\\"b", u"\"a\\\\\\\"b\""},
      {u"a\\\\\"b", u"\"a\\\\\\\\\\\"b\""},
      {u"C:\\Program Files\\", u"\"C:\\Program Files\\\\\""},
      {u"a b\\\\", u"\"a b\\\\\\\\\""},
      {u"\"", u"\"\\\"\""},
      {u"'quoted'", u"'quoted'"},
      {u"Start-Process -FilePath 'C:\\T\\1_a.pdf' -Verb Print",
       u"\"Start-Process -FilePath 'C:\\T\\1_a.pdf' -Verb Print\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u8(quote_windows_argument(c.argument)), u8(c.quoted)) << u8(c.argument);
  }
}

TEST(CommandLineQuoting, TheCRuntimeReadsBackEveryArgument) {
  // The fixed seed keeps every run on the same 3000 inputs.
  std::mt19937 random(7);
  // The pieces are the characters that change quoting: space, tab, double quote, backslash,
  // apostrophe and U+2019.
  const std::u16string pieces = u"ab \t\"\\'\u2019";
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  // Lengths from zero make empty arguments occur, which need the "" form.
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> count(1, 5);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::u16string> argv{u"powershell"};
    for (int a = count(random); a > 0; --a) {
      std::u16string argument;
      for (int n = length(random); n > 0; --n) argument.push_back(pieces[piece(random)]);
      argv.push_back(argument);
    }
    const std::u16string line = windows_command_line(argv);
    // Splitting the line with the C runtime's rules must give back the exact vector, program name
    // first; ASSERT stops at the first failure and prints the line.
    ASSERT_EQ(testing::split_like_msvc(line), argv) << u8(line);
  }
}

// Both layers together: PowerShell escaping doubles the apostrophe, then command-line quoting
// wraps the Start-Process text in double quotes because it holds spaces, and the single quotes
// inside pass through as they are.
TEST(CommandLineQuoting, PrintCommandLine) {
  std::vector<std::u16string> argv{u"powershell"};
  for (auto& a :
       powershell_print_arguments(u"C:\\Users\\O'Neil\\AppData\\Local\\Temp\\1741344000123_a b.pdf")) {
    argv.push_back(a);
  }
  EXPECT_EQ(u8(windows_command_line(argv)),
            "powershell -NoProfile -NonInteractive -Command \"Start-Process -FilePath "
            "'C:\\Users\\O''Neil\\AppData\\Local\\Temp\\1741344000123_a b.pdf' -Verb Print\"");
  EXPECT_EQ(testing::split_like_msvc(windows_command_line(argv)), argv);
}

// Entries are split on ';' with empty entries kept, so an empty value gives one empty part and a
// trailing ';' gives a trailing empty part. A double-quoted entry may hold ';' and comes back
// without its quotes.
TEST(ExecutableSearch, PathListSplitting) {
  struct Case {
    std::u16string value;
    std::vector<std::u16string> parts;
  };
  const std::vector<Case> cases = {
      {u"", {u""}},
      {u"C:\\A", {u"C:\\A"}},
      {u"C:\\A;;D:\\B;", {u"C:\\A", u"", u"D:\\B", u""}},
      {u"\"C:\\Program Files\\x;y\";C:\\Z", {u"C:\\Program Files\\x;y", u"C:\\Z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_path_list(c.value), c.parts) << u8(c.value);
}

TEST(ExecutableSearch, OnlyAbsoluteFoldersCount) {
  struct Case {
    std::u16string folder;
    bool absolute;
  };
  const std::vector<Case> cases = {
      {u"C:\\Windows", true},  {u"c:/tools", true}, {u"\\\\server\\share", true},
      {u"\\\\?\\C:\\x", true}, {u"", false},        {u".", false},
      {u"..\\bin", false},     {u"bin", false},     {u"C:bin", false},
      {u"C:", false},          {u"\\bin", false},   {u"\\\\", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute_windows_folder(c.folder), c.absolute) << u8(c.folder);
}

TEST(ExecutableSearch, FoldersInOrderWithoutTheCurrentFolder) {
  const std::vector<std::u16string> expected = {u"C:\\Quillo",
                                                u"C:\\Windows\\system32",
                                                u"C:\\Windows",
                                                u"C:\\Tools",
                                                u"C:\\Program Files\\PS;x",
                                                u"\\\\srv\\share\\bin",
                                                u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\"};
  // The three given folders come first, in order, then the PATH entries. Empty, ".", "bin" and
  // "D:relative" entries are dropped, the quoted entry is unquoted, and a trailing backslash is
  // kept as given.
  EXPECT_EQ(
      windows_search_folders(u"C:\\Quillo", u"C:\\Windows\\system32", u"C:\\Windows",
                             u"C:\\Tools;;.;bin;\"C:\\Program Files\\PS;x\";D:relative;\\\\srv\\share\\bin;"
                             u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\"),
      expected);
  // A folder that could not be found (empty) is left out rather than read as the current one.
  EXPECT_EQ(windows_search_folders(u"", u"C:\\S", u"", u""), std::vector<std::u16string>{u"C:\\S"});
}

TEST(ExecutableSearch, FirstFolderHoldingTheProgramWins) {
  const std::vector<std::u16string> folders = {u"C:\\Quillo", u"C:\\Windows\\system32", u"C:\\Windows",
                                               u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\"};
  struct Case {
    const char* why;
    std::set<std::u16string> files;
    std::optional<std::u16string> found;
  };
  const std::vector<Case> cases = {
      {"usual install, found on PATH",
       {u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
       u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"},
      {"the shell's folder comes first",
       {u"C:\\Quillo\\powershell.exe", u"C:\\Windows\\system32\\powershell.exe"},
       u"C:\\Quillo\\powershell.exe"},
      {"system folder before Windows folder",
       {u"C:\\Windows\\powershell.exe", u"C:\\Windows\\system32\\powershell.exe"},
       u"C:\\Windows\\system32\\powershell.exe"},
      {"the name without .exe does not count", {u"C:\\Quillo\\powershell"}, std::nullopt},
      {"a copy in the current folder is never found",
       {u".\\powershell.exe", u"powershell.exe"},
       std::nullopt},
      {"nowhere", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The set stands in for the file system: only the exact paths it lists exist.
    const auto is_file = [&c](const std::u16string& path) { return c.files.count(path) > 0; };
    // The name gets .exe appended and is joined to each folder in turn; the first existing path
    // wins, and a bare name or a path relative to the current folder is never tried.
    EXPECT_EQ(find_windows_executable(u"powershell", folders, is_file), c.found) << c.why;
  }
  // Relative folders handed in directly are skipped too.
  const auto anything = [](const std::u16string&) { return true; };
  // Even with a check that accepts everything, the empty, "." and "bin" folders are skipped, so
  // filtering happens here as well and not only in windows_search_folders.
  EXPECT_EQ(find_windows_executable(u"powershell", {u"", u".", u"bin", u"D:\\x"}, anything),
            std::optional<std::u16string>(u"D:\\x\\powershell.exe"));
}

// A separator is added only when the folder does not already end in one, and a trailing forward
// slash counts as one.
TEST(ExecutableSearch, JoiningAddsOneSeparator) {
  EXPECT_EQ(u8(join_windows_path(u"C:\\A", u"p.exe")), "C:\\A\\p.exe");
  EXPECT_EQ(u8(join_windows_path(u"C:\\A\\", u"p.exe")), "C:\\A\\p.exe");
  EXPECT_EQ(u8(join_windows_path(u"C:/A/", u"p.exe")), "C:/A/p.exe");
}

}  // namespace
}  // namespace quillo::print
