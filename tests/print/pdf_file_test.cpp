// Writing the temporary copy on a real file system: exact bytes, owner-only access, a new number instead
// of overwriting, and the system's description when the file cannot be written.
#include "pdf_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace quillo::print {
namespace {

using testing::list_names;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The file is named stamp, underscore, name inside the folder and holds the document byte for
// byte. It is created with mode 0600, so only its owner can read or write it; masking with 0777
// drops the file-type bits before the comparison.
TEST(PdfFile, WritesTheExactBytesUnderTheStampedName) {
  TempDir dir;
  const std::string document = testing::sample_document();
  const Outcome<NativePath> path = write_new_pdf(dir.str(), 1741344000123ULL, "recu_quillo.pdf", document);
  ASSERT_EQ(failure_of(path), nullptr) << failure_of(path)->text;
  EXPECT_EQ(std::get<NativePath>(path), dir.str() + "/1741344000123_recu_quillo.pdf");
  EXPECT_EQ(read_file(std::get<NativePath>(path)), document);
  struct stat info {};
  ASSERT_EQ(::stat(std::get<NativePath>(path).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// An empty document still creates a file, and list_names shows it is the only entry in the folder.
TEST(PdfFile, EmptyDocumentGivesAnEmptyFile) {
  TempDir dir;
  const Outcome<NativePath> path = write_new_pdf(dir.str(), 5, "a.pdf", "");
  ASSERT_EQ(failure_of(path), nullptr);
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"5_a.pdf"});
  EXPECT_EQ(read_file(std::get<NativePath>(path)), "");
}

// A trailing slash on the folder is not doubled when the name is joined to it.
TEST(PdfFile, FolderWithTrailingSlashGetsNoSecondOne) {
  TempDir dir;
  const Outcome<NativePath> path = write_new_pdf(dir.str() + "/", 7, "a.pdf", "x");
  ASSERT_EQ(failure_of(path), nullptr);
  EXPECT_EQ(std::get<NativePath>(path), dir.str() + "/7_a.pdf");
}

// When the stamped name is taken, the stamp is raised by one until a free name is found; starting
// from 1000 with 1000 and 1002 taken, 1001 is used. Any entry of that name counts as taken,
// folders included, and the earlier files keep their contents.
TEST(PdfFile, ATakenNameIsNeverOverwrittenTheNextNumberIsUsed) {
  struct Case {
    const char* why;
    std::vector<std::string> existing;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"same millisecond, same name", {"1000_a.pdf"}, "1001_a.pdf"},
      {"several taken in a row", {"1000_a.pdf", "1001_a.pdf", "1002_a.pdf"}, "1003_a.pdf"},
      {"a gap is filled", {"1000_a.pdf", "1002_a.pdf"}, "1001_a.pdf"},
      {"another name does not clash", {"1000_b.pdf"}, "1000_a.pdf"},
      {"a folder of that name clashes too", {"1000_a.pdf/"}, "1001_a.pdf"},
  };
  // Each case gets a fresh folder, so one case's existing entries cannot affect the next.
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.existing) {
      // A trailing slash in the table marks an entry to be created as a folder rather than a file.
      if (name.back() == '/') {
        std::filesystem::create_directory(dir.path() / name.substr(0, name.size() - 1));
      } else {
        write_file(dir.path() / name, "earlier document");
      }
    }
    const Outcome<NativePath> path = write_new_pdf(dir.str(), 1000, "a.pdf", "new document");
    ASSERT_EQ(failure_of(path), nullptr) << c.why << ": " << failure_of(path)->text;
    EXPECT_EQ(std::get<NativePath>(path), dir.str() + "/" + c.written) << c.why;
    EXPECT_EQ(read_file(std::get<NativePath>(path)), "new document") << c.why;
    for (const auto& name : c.existing) {
      if (name.back() != '/') {
        EXPECT_EQ(read_file(dir.path() / name), "earlier document") << c.why;
      }
    }
  }
}

// With every number from 0 to kStampAttempts - 1 taken, the write fails with the system's "file
// exists" description, and the file at 0 keeps its old content.
TEST(PdfFile, GivesUpAfterTheLastNumberIsTaken) {
  TempDir dir;
  // Every number the command may try, 0 to kStampAttempts - 1, is taken.
  for (unsigned n = 0; n < kStampAttempts; ++n)
    write_file(dir.path() / (std::to_string(n) + "_x.pdf"), "old");
  const Outcome<NativePath> path = write_new_pdf(dir.str(), 0, "x.pdf", "new");
  ASSERT_NE(failure_of(path), nullptr);
  EXPECT_EQ(failure_of(path)->text, "File exists (os error 17)");
  EXPECT_EQ(read_file(dir.path() / "0_x.pdf"), "old");
}

// Each refusal is reported as the system's message followed by "(os error N)". The NUL case builds
// the name with an explicit length so that the bytes after the NUL are kept.
TEST(PdfFile, SystemRefusalsAreDescribed) {
  TempDir dir;
  write_file(dir.path() / "plain-file", "");
  struct Case {
    const char* why;
    std::string folder;
    std::string name;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"folder missing", dir.str() + "/missing", "a.pdf", "No such file or directory (os error 2)"},
      {"folder is a file", dir.str() + "/plain-file", "a.pdf", "Not a directory (os error 20)"},
      {"name too long", dir.str(), std::string(300, 'n') + ".pdf", "File name too long (os error 36)"},
      {"NUL inside the name", dir.str(), std::string("a\0b.pdf", 7), "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    const Outcome<NativePath> path = write_new_pdf(c.folder, 1, c.name, "x");
    ASSERT_NE(failure_of(path), nullptr) << c.why;
    EXPECT_EQ(failure_of(path)->text, c.description) << c.why;
  }
  // After all four refusals, the folder holds only the file made at the start, so no failed write
  // left a file behind.
  EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{"plain-file"});
}

}  // namespace
}  // namespace quillo::print
