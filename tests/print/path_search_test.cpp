// Finding `lp` on PATH and choosing the temporary folder on POSIX systems.
#include "path_search.hpp"

#include <gtest/gtest.h>

#include <set>

#include "temp_folder.hpp"

namespace quillo::print {
namespace {

// Splitting on ':' keeps empty pieces. An empty string gives one empty entry, and "/a::b:" gives
// four, one of them empty between the colons and one empty after the last colon.
TEST(PosixPathSearch, Splitting) {
  EXPECT_EQ(split_posix_path_list(""), std::vector<std::string>{""});
  EXPECT_EQ(split_posix_path_list("/usr/bin"), std::vector<std::string>{"/usr/bin"});
  EXPECT_EQ(split_posix_path_list("/a::b:"), (std::vector<std::string>{"/a", "", "b", ""}));
}

// The exists callback stands in for the file system, so each case lists the full paths that count
// as present. The search joins each entry with the program name, adding a slash only where the
// entry lacks one, and returns the first joined path that exists. Entries that are empty, are ".",
// or do not start with '/' are skipped even when they hold lp.
TEST(PosixPathSearch, FirstAbsoluteEntryHoldingTheProgramWins) {
  struct Case {
    const char* why;
    std::string path;
    std::set<std::string> programs;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"usual", "/usr/local/bin:/usr/bin:/bin", {"/usr/bin/lp", "/bin/lp"}, "/usr/bin/lp"},
      {"trailing slash", "/opt/cups/bin/", {"/opt/cups/bin/lp"}, "/opt/cups/bin/lp"},
      {"empty entry is the current folder: skipped", ":/usr/bin", {"lp", "/usr/bin/lp"}, "/usr/bin/lp"},
      {"dot is skipped", ".:/usr/bin", {"./lp", "/usr/bin/lp"}, "/usr/bin/lp"},
      {"relative entry is skipped", "bin:/usr/bin", {"bin/lp", "/usr/bin/lp"}, "/usr/bin/lp"},
      {"only relative entries", ".::bin", {"./lp", "lp", "bin/lp"}, std::nullopt},
      {"empty PATH", "", {"lp"}, std::nullopt},
      {"not installed", "/usr/bin:/bin", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto exists = [&c](const std::string& path) { return c.programs.count(path) > 0; };
    EXPECT_EQ(find_posix_executable("lp", c.path, exists), c.found) << c.why;
  }
}

// An unset or empty TMPDIR falls back to "/tmp", and an absolute one is used as is, trailing slash
// kept. A relative one is joined to the working folder, so "tmp" in "/home/awa" gives
// "/home/awa/tmp" and "-rf" in "/" gives "/-rf" without a doubled slash. With an empty working
// folder, the relative value is returned unchanged.
TEST(PosixTemporaryFolder, Rule) {
  struct Case {
    const char* tmpdir;
    std::string cwd;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {nullptr, "/home/awa", "/tmp"},
      {"", "/home/awa", "/tmp"},
      {"/var/tmp", "/home/awa", "/var/tmp"},
      {"/run/user/1000/", "/", "/run/user/1000/"},
      {"tmp", "/home/awa", "/home/awa/tmp"},
      {"-rf", "/", "/-rf"},
      {"tmp", "", "tmp"},
  };
  for (const auto& c : cases) {
    // c.tmpdir may be null, so the message prints "(unset)" instead of streaming a null pointer.
    EXPECT_EQ(posix_temporary_folder(c.tmpdir, c.cwd), c.folder) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

}  // namespace
}  // namespace quillo::print
