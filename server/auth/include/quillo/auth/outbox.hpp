// The e-mail outbox. Until an SMTP setting exists, every message the server sends (password reset,
// verification) is stored as a row of the `_outbox` table and as one .eml file in <data>/outbox/, where an
// operator or a later relay can pick it up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct sqlite3;

namespace quillo::auth {

struct MailMessage {
  std::string to;
  std::string subject;  // UTF-8; encoded for the header as needed
  std::string text;     // UTF-8 plain-text body
};

struct StoredMail {
  std::int64_t row_id = 0;
  std::filesystem::path file;
};

class Outbox {
 public:
  // `data_dir` is the server's data folder; the outbox folder is made inside it when first needed.
  explicit Outbox(std::filesystem::path data_dir, std::string from = "Quillo Gestion <no-reply@localhost>");

  // CREATE TABLE IF NOT EXISTS for `_outbox`; run once on the writer connection at start.
  static const char* schema_sql();
  static void ensure_schema(sqlite3* db);

  // Writes the .eml file, then the row (on the caller's writer connection, inside or outside a transaction).
  // Throws std::runtime_error on a failed write; std::invalid_argument for a recipient that is not a plain
  // address.
  StoredMail put(sqlite3* db, const MailMessage& message) const;

  // The .eml text of a message (RFC 5322, UTF-8 body in 8bit, subject as an encoded word when not ASCII).
  std::string render(const MailMessage& message, const std::string& date_header,
                     const std::string& message_id) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string from_;
};

}  // namespace quillo::auth
