// The token secret file and the e-mail outbox, on a real temporary folder and a real SQLite database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quillo/auth/outbox.hpp"
#include "quillo/auth/secret.hpp"

namespace quillo::auth {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder made by mkdtemp and removes it with all its content afterwards.
// Secret and OutboxTest are aliases of this fixture, so their tests are reported under those
// names.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillo-auth-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using Secret = TempDir;

TEST_F(Secret, CreatedOnceOwnerOnlyThenReadBack) {
  const auto first = load_or_create_secret(dir_);
  // The secret is expected to be 64 characters long. Masking the mode with 0777 drops the
  // file-type bits, so the comparison sees only the permissions, which must be read and write for
  // the owner alone.
  EXPECT_EQ(first.size(), 64u);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second call must return the same value, so the existing file is read back rather than
  // replaced.
  EXPECT_EQ(load_or_create_secret(dir_), first);
}

TEST_F(Secret, ExistingFileIsUsedAndAShortOneRefused) {
  { std::ofstream(dir_ / "secret.key") << std::string(40, 'k') << "\n"; }
  EXPECT_EQ(load_or_create_secret(dir_), std::string(40, 'k'));
  { std::ofstream(dir_ / "secret.key", std::ios::trunc) << "short\n"; }
  EXPECT_THROW(load_or_create_secret(dir_), std::runtime_error);
}

using OutboxTest = TempDir;

// Reads the whole file in binary mode, so CR LF pairs reach the checks unchanged.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(OutboxTest, MessageGoesToAFileAndARow) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "data.db").c_str(), &db), SQLITE_OK);
  Outbox outbox(dir_);
  Outbox::ensure_schema(db);
  Outbox::ensure_schema(db);  // idempotent

  // put writes the message into dir_/outbox and adds a row, returning both the file path and the
  // row id used below.
  const auto stored = outbox.put(db, {"alice@example.com", "Réinitialisez votre mot de passe",
                                      "Bonjour,\nCliquez ici : http://x/?token=abc\n"});
  EXPECT_EQ(stored.file.parent_path(), dir_ / "outbox");
  const auto eml = slurp(stored.file);
  EXPECT_NE(eml.find("To: alice@example.com\r\n"), std::string::npos);
  // The non-ASCII subject is expected as an RFC 2047 base64 encoded word in the file, while the
  // row keeps the plain text.
  EXPECT_NE(eml.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(eml.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  // A blank line separates the headers from the body, and each bare LF in the body is expected to
  // become CR LF.
  EXPECT_NE(eml.find("\r\n\r\nBonjour,\r\nCliquez ici : http://x/?token=abc\r\n"), std::string::npos);

  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT recipient, subject, file FROM _outbox WHERE id = ?", -1, &stmt, nullptr),
      SQLITE_OK);
  sqlite3_bind_int64(stmt, 1, stored.row_id);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "alice@example.com");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
               "Réinitialisez votre mot de passe");
  // The row stores only the file name, not the full path.
  EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), stored.file.filename().string());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(OutboxTest, HeadersCannotBeInjected) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  Outbox outbox(dir_);
  Outbox::ensure_schema(db);
  // Any recipient that is not one bare address is refused with invalid_argument: CR LF injection,
  // a list, a display name, an empty value, a word without @ and a doubled @.
  for (const char* to : {"a@b.c\r\nBcc: x@y.z", "a@b.c, x@y.z", "Name <a@b.c>", "", "nobody", "a@@b.c"}) {
    EXPECT_THROW(outbox.put(db, {to, "s", "t"}), std::invalid_argument) << to;
  }
  // A CR LF in the subject does not throw. The check is only that no Bcc header line appears in
  // the file.
  const auto stored = outbox.put(db, {"a@b.c", "Line\r\nBcc: x@y.z", "t"});
  const auto eml = slurp(stored.file);
  EXPECT_EQ(eml.find("\r\nBcc:"), std::string::npos);
  sqlite3_close(db);
}

}  // namespace
}  // namespace quillo::auth
