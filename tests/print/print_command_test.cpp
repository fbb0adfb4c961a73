// `print_pdf` end to end on Linux: the real command writes to a real temporary folder (TMPDIR) and starts
// a stand-in `lp` placed first on PATH, which records the arguments it receives. Also the argument checks
// and every failure the page can be answered with.
#include "print_command.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "test_support.hpp"

namespace quillo::print {
namespace {

using nlohmann::json;
using testing::EnvVar;
using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

unsigned long long now_ms() {
  return static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
}

// The command never waits for `lp` and must leave nothing behind: no child of ours, running or zombie.
void expect_no_child_left() {
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child of the test process is left";
  EXPECT_EQ(errno, ECHILD);
}

// One run of the stand-in `lp`: its argument vector and the descriptors above 2 it inherited.
struct LpRun {
  std::vector<std::string> argv;
  std::string inherited;  // "fds:" then " <n>" for each
  bool operator<(const LpRun& other) const { return argv < other.argv; }
};

// The runs recorded by the stand-in `lp` in `folder`, once `count` of them have arrived. The command has
// already returned; `lp` runs on its own and needs a moment. The bound only keeps a broken run from
// hanging the suite.
std::vector<LpRun> wait_for_lp_runs(const std::filesystem::path& folder, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> names;
  while (std::chrono::steady_clock::now() < give_up) {
    names.clear();
    for (const auto& name : list_names(folder)) {
      if (name.size() > 5 && name.substr(name.size() - 5) == ".args") names.push_back(name);
    }
    if (names.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<LpRun> runs;
  for (const auto& name : names) {
    const std::string content = read_file(folder / name);
    LpRun run;
    std::size_t start = 0;
    for (std::size_t nul = content.find('\0'); nul != std::string::npos; nul = content.find('\0', start)) {
      run.argv.push_back(content.substr(start, nul - start));
      start = nul + 1;
    }
    if (!run.argv.empty() && run.argv.back().rfind("fds:", 0) == 0) {
      run.inherited = run.argv.back();
      run.argv.pop_back();
    }
    runs.push_back(run);
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

// Each test gets its own temporary folder (TMPDIR), a PATH whose first folder holds the stand-in `lp`,
// and a folder where that `lp` records its runs.
class PrintCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(QUILLO_FAKE_LP, bin.path() / "lp");
    tmpdir_env.emplace("TMPDIR", tmp.str());
    path_env.emplace("PATH", bin.str() + ":/usr/bin:/bin");
    record_env.emplace("FAKE_LP_RECORD_DIR", runs.str());
  }

  // Nothing written, nothing started: for calls that must fail before the file is written.
  void expect_nothing_done() {
    EXPECT_TRUE(list_names(tmp.path()).empty());
    expect_no_child_left();
    // A stray `lp` would have had every chance to record itself by the time a later one has.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(list_names(runs.path()).empty());
  }

  TempDir tmp;
  TempDir bin;
  TempDir runs;
  std::optional<EnvVar> tmpdir_env;
  std::optional<EnvVar> path_env;
  std::optional<EnvVar> record_env;
};

TEST_F(PrintCommand, WritesTheDocumentAndHandsItToLp) {
  struct Case {
    const char* why;
    json args;
    std::string name;
  };
  const std::string document = testing::sample_document();
  const std::string encoded = testing::encode_base64(document);
  const std::vector<Case> cases = {
      {"fileName absent", {{"pdfBase64", encoded}}, "recu_quillo.pdf"},
      {"fileName null", {{"pdfBase64", encoded}, {"fileName", nullptr}}, "recu_quillo.pdf"},
      {"fileName empty", {{"pdfBase64", encoded}, {"fileName", ""}}, "recu_quillo.pdf"},
      {"refused characters",
       {{"pdfBase64", encoded}, {"fileName", "Reçu n°12/2025: a?.pdf"}},
       "Reçu n°12_2025_ a_.pdf"},
      {"apostrophe and typographic quote",
       {{"pdfBase64", encoded}, {"fileName", "O'Neil’s reçu.pdf"}},
       "O'Neil’s reçu.pdf"},
      {"shell characters",
       {{"pdfBase64", encoded}, {"fileName", "$(touch x); `id` & y.pdf"}},
       "$(touch x); `id` & y.pdf"},
      {"leading dash", {{"pdfBase64", encoded}, {"fileName", "-d printer.pdf"}}, "-d printer.pdf"},
      {"no extension", {{"pdfBase64", encoded}, {"fileName", "facture"}}, "facture.pdf"},
      {"extra keys are ignored", {{"pdfBase64", encoded}, {"copies", 3}}, "recu_quillo.pdf"},
  };
  for (const auto& c : cases) {
    TempDir folder;
    TempDir records;
    EnvVar tmpdir("TMPDIR", folder.str());
    EnvVar record("FAKE_LP_RECORD_DIR", records.str());
    const unsigned long long before = now_ms();
    const std::optional<std::string> answer = print_pdf(c.args);
    const unsigned long long after = now_ms();
    ASSERT_EQ(answer, std::nullopt) << c.why << ": " << *answer;
    expect_no_child_left();

    const std::vector<std::string> names = list_names(folder.path());
    ASSERT_EQ(names.size(), 1u) << c.why;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(names[0], match, std::regex("([1-9][0-9]*)_(.*)"))) << names[0];
    EXPECT_EQ(match[2].str(), c.name) << c.why;
    const unsigned long long stamp = std::stoull(match[1].str());
    EXPECT_GE(stamp, before) << c.why;
    EXPECT_LE(stamp, after) << c.why;
    EXPECT_EQ(read_file(folder.path() / names[0]), document) << c.why;

    const auto lp_runs = wait_for_lp_runs(records.path(), 1);
    ASSERT_EQ(lp_runs.size(), 1u) << c.why;
    EXPECT_EQ(lp_runs[0].argv, (std::vector<std::string>{"lp", folder.str() + "/" + names[0]})) << c.why;
  }
  // Nothing was run through a shell.
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(PrintCommand, EmptyDocumentWritesAnEmptyFile) {
  ASSERT_EQ(print_pdf({{"pdfBase64", ""}}), std::nullopt);
  const std::vector<std::string> names = list_names(tmp.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(tmp.path() / names[0]), "");
  EXPECT_EQ(wait_for_lp_runs(runs.path(), 1).size(), 1u);
}

TEST_F(PrintCommand, FolderWithApostropheAndSpaces) {
  const std::filesystem::path folder = tmp.path() / "Profil d'O'Neil’s";
  std::filesystem::create_directory(folder);
  EnvVar tmpdir("TMPDIR", folder.string());
  ASSERT_EQ(print_pdf({{"pdfBase64", "JVBERi0xLjQK"}}), std::nullopt);
  const std::vector<std::string> names = list_names(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(folder / names[0]), "%PDF-1.4\n");
  const auto lp_runs = wait_for_lp_runs(runs.path(), 1);
  ASSERT_EQ(lp_runs.size(), 1u);
  EXPECT_EQ(lp_runs[0].argv, (std::vector<std::string>{"lp", (folder / names[0]).string()}));
}

TEST_F(PrintCommand, QuickSuccessiveCallsNeverOverwriteEachOther) {
  const std::vector<std::string> documents = {"%PDF first", "%PDF second", "%PDF third"};
  for (const auto& document : documents) {
    ASSERT_EQ(print_pdf({{"pdfBase64", testing::encode_base64(document)}, {"fileName", "recu.pdf"}}),
              std::nullopt);
  }
  expect_no_child_left();
  const std::vector<std::string> names = list_names(tmp.path());
  ASSERT_EQ(names.size(), documents.size());
  std::vector<unsigned long long> stamps;
  for (const auto& name : names) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, std::regex("([0-9]+)_recu\\.pdf"))) << name;
    stamps.push_back(std::stoull(match[1].str()));
  }
  // Stamps go up with the calls, so sorting them by number gives the documents in call order.
  std::vector<std::pair<unsigned long long, std::string>> by_stamp;
  for (std::size_t i = 0; i < names.size(); ++i) by_stamp.emplace_back(stamps[i], names[i]);
  std::sort(by_stamp.begin(), by_stamp.end());
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(read_file(tmp.path() / by_stamp[i].second), documents[i]);
  }
  EXPECT_EQ(wait_for_lp_runs(runs.path(), documents.size()).size(), documents.size());
}

TEST_F(PrintCommand, LpInheritsNoDescriptorOfTheShell) {
  // A descriptor left inheritable by mistake, as a library of the shell might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ASSERT_EQ(print_pdf({{"pdfBase64", ""}}), std::nullopt);
  ::close(leaked);
  const auto lp_runs = wait_for_lp_runs(runs.path(), 1);
  ASSERT_EQ(lp_runs.size(), 1u);
  EXPECT_EQ(lp_runs[0].inherited, "fds:");
}

TEST_F(PrintCommand, LpMissingFromPath) {
  TempDir empty;
  EnvVar path("PATH", empty.str());
  EXPECT_EQ(print_pdf({{"pdfBase64", "JVBERi0xLjQK"}}),
            std::optional<std::string>("Lancement de l'impression impossible: program not found"));
  // Nothing is rolled back: the written copy stays.
  const std::vector<std::string> names = list_names(tmp.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(tmp.path() / names[0]), "%PDF-1.4\n");
  expect_no_child_left();
}

TEST_F(PrintCommand, LpInTheCurrentFolderIsNeverRun) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(bin.path());
  for (const std::string path_value : {".", "", ":", "./"}) {
    EnvVar path("PATH", path_value);
    EXPECT_EQ(print_pdf({{"pdfBase64", ""}}),
              std::optional<std::string>("Lancement de l'impression impossible: program not found"))
        << "PATH=" << path_value;
  }
  std::filesystem::current_path(previous);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(list_names(runs.path()).empty());
}

TEST_F(PrintCommand, LpThatCannotBeExecuted) {
  TempDir broken;
  write_file(broken.path() / "lp", "not a program\n");
  ::chmod((broken.path() / "lp").c_str(), 0755);
  EnvVar path("PATH", broken.str() + ":" + bin.str());
  EXPECT_EQ(
      print_pdf({{"pdfBase64", ""}}),
      std::optional<std::string>("Lancement de l'impression impossible: Exec format error (os error 8)"));
  expect_no_child_left();
  EXPECT_EQ(list_names(tmp.path()).size(), 1u);
}

TEST_F(PrintCommand, NonExecutableLpIsPassedOver) {
  // Like the shell's own search: a file without execute permission is not a candidate.
  TempDir other;
  write_file(other.path() / "lp", "#!/bin/sh\nexit 0\n");
  ::chmod((other.path() / "lp").c_str(), 0644);
  EnvVar path("PATH", other.str() + ":" + bin.str());
  EXPECT_EQ(print_pdf({{"pdfBase64", ""}}), std::nullopt);
  EXPECT_EQ(wait_for_lp_runs(runs.path(), 1).size(), 1u);
}

TEST_F(PrintCommand, UnwritableFolders) {
  write_file(tmp.path() / "a-file", "");
  struct Case {
    const char* why;
    std::string folder;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"folder missing", tmp.str() + "/missing",
       "Ecriture du PDF impossible: No such file or directory (os error 2)"},
      {"a file instead of a folder", tmp.str() + "/a-file",
       "Ecriture du PDF impossible: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    EnvVar tmpdir("TMPDIR", c.folder);
    EXPECT_EQ(print_pdf({{"pdfBase64", "JVBERi0xLjQK"}}), std::optional<std::string>(c.answer)) << c.why;
  }
  EXPECT_EQ(list_names(tmp.path()), std::vector<std::string>{"a-file"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(list_names(runs.path()).empty());
  expect_no_child_left();
}

// Runs print_pdf in a child process as an ordinary user (root writes into read-only folders regardless of
// their mode, and these tests run as root in CI). Returns the answer ("null" for success), or nullopt
// when the privileges cannot be dropped here.
std::optional<std::string> print_as_ordinary_user(const json& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    const std::optional<std::string> answer = print_pdf(args);
    const std::string text = answer ? *answer : "null";
    const bool sent = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

TEST_F(PrintCommand, ReadOnlyFolder) {
  // The ordinary user must be able to reach the folders; the stand-in lp is left out of PATH so that the
  // control call ends right after its write.
  ::chmod(tmp.path().c_str(), 0755);
  const std::filesystem::path read_only = tmp.path() / "read-only";
  const std::filesystem::path writable = tmp.path() / "writable";
  std::filesystem::create_directory(read_only);
  std::filesystem::create_directory(writable);
  ::chmod(read_only.c_str(), 0555);
  ::chmod(writable.c_str(), 0777);
  TempDir empty;
  ::chmod(empty.path().c_str(), 0755);
  EnvVar path("PATH", empty.str());
  const json args = {{"pdfBase64", "JVBERi0xLjQK"}};

  std::optional<std::string> control;
  {
    EnvVar tmpdir("TMPDIR", writable.string());
    control = print_as_ordinary_user(args);
  }
  if (!control) GTEST_SKIP() << "cannot run as an ordinary user here (no permission to change user)";
  if (control->rfind("Ecriture du PDF impossible: ", 0) == 0) {
    GTEST_SKIP() << "the ordinary user cannot reach " << writable << " (" << *control << ")";
  }
  EXPECT_EQ(*control, "Lancement de l'impression impossible: program not found");
  EXPECT_EQ(list_names(writable).size(), 1u);

  EnvVar tmpdir("TMPDIR", read_only.string());
  EXPECT_EQ(print_as_ordinary_user(args),
            std::optional<std::string>("Ecriture du PDF impossible: Permission denied (os error 13)"));
  EXPECT_TRUE(list_names(read_only).empty());
  expect_no_child_left();
}

TEST_F(PrintCommand, MalformedBase64IsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string text;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"data:application/pdf;base64,JVBERi0xLjQK", "Base64 invalide: Invalid symbol 58, offset 4."},
      {std::string(76, 'A') + "\nJVBERi0xLjQK", "Base64 invalide: Invalid symbol 10, offset 76."},
      {"JVBERi0xLjQ", "Base64 invalide: Invalid padding"},
      {"JVBERi0xLjQKA", "Base64 invalide: Invalid input length: 13"},
      {"JVBERi0xLjR=", "Base64 invalide: Invalid last symbol 82, offset 10."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_pdf({{"pdfBase64", c.text}}), std::optional<std::string>(c.answer)) << c.text;
  }
  expect_nothing_done();
}

TEST_F(PrintCommand, ArgumentChecks) {
  struct Case {
    json args;
    std::string answer;
  };
  const std::string missing =
      "invalid args `pdfBase64` for command `print_pdf`: missing required key pdfBase64";
  const std::string wrong_pdf = "invalid args `pdfBase64` for command `print_pdf`: invalid type: ";
  const std::string wrong_name = "invalid args `fileName` for command `print_pdf`: invalid type: ";
  const std::vector<Case> cases = {
      {json::object(), missing},
      {nullptr, missing},
      {json::array({"JVBERi0xLjQK"}), missing},
      {"JVBERi0xLjQK", missing},
      {{{"PdfBase64", "JVBERi0xLjQK"}}, missing},
      {{{"fileName", "a.pdf"}}, missing},
      {{{"pdfBase64", 5}}, wrong_pdf + "integer `5`, expected a string"},
      {{{"pdfBase64", -3}}, wrong_pdf + "integer `-3`, expected a string"},
      {{{"pdfBase64", 1.5}}, wrong_pdf + "floating point `1.5`, expected a string"},
      {{{"pdfBase64", 2.0}}, wrong_pdf + "floating point `2.0`, expected a string"},
      {{{"pdfBase64", true}}, wrong_pdf + "boolean `true`, expected a string"},
      {{{"pdfBase64", nullptr}}, wrong_pdf + "null, expected a string"},
      {{{"pdfBase64", json::array()}}, wrong_pdf + "sequence, expected a string"},
      {{{"pdfBase64", json::object()}}, wrong_pdf + "map, expected a string"},
      // pdfBase64 is read first.
      {{{"pdfBase64", 5}, {"fileName", 5}}, wrong_pdf + "integer `5`, expected a string"},
      {{{"pdfBase64", "JVBERi0xLjQK"}, {"fileName", 5}},
       wrong_name + "integer `5`, expected a string or null"},
      {{{"pdfBase64", "JVBERi0xLjQK"}, {"fileName", false}},
       wrong_name + "boolean `false`, expected a string or null"},
      {{{"pdfBase64", "JVBERi0xLjQK"}, {"fileName", json::array({"a"})}},
       wrong_name + "sequence, expected a string or null"},
      // The argument check comes before decoding.
      {{{"pdfBase64", "not base64"}, {"fileName", 1}}, wrong_name + "integer `1`, expected a string or null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_pdf(c.args), std::optional<std::string>(c.answer)) << c.args.dump();
  }
  expect_nothing_done();
}

}  // namespace
}  // namespace quillo::print
