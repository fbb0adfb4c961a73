// The e-mail outbox: one .eml file per message and a row of `_outbox` pointing at it.
#include "quillo/auth/outbox.hpp"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "quillo/auth/base64url.hpp"
#include "quillo/auth/random.hpp"

namespace quillo::auth {
namespace {

bool plain_address(const std::string& to) {
  if (to.empty() || to.size() > 254) return false;
  const auto at = to.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == to.size() ||
      to.find('@', at + 1) != std::string::npos) {
    return false;
  }
  for (const unsigned char c : to) {
    // No spaces, controls, angle brackets, commas or quotes: nothing that could add a header or a recipient.
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == ',' || c == '"' || c == ';' || c == '\\') {
      return false;
    }
  }
  return true;
}

bool is_ascii_printable(const std::string& s) {
  for (const unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::string base64_std(const std::string& bytes) {
  std::string s = base64url_encode(bytes);
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (s.size() % 4) s += '=';
  return s;
}

std::string header_text(std::string subject) {
  // Line breaks in a subject would start new headers.
  for (char& c : subject) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (is_ascii_printable(subject)) return subject;
  return "=?UTF-8?B?" + base64_std(subject) + "?=";
}

std::string normalise_newlines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string now_iso(std::time_t t, const char* format) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

Outbox::Outbox(std::filesystem::path data_dir, std::string from)
    : folder_(std::move(data_dir) / "outbox"), from_(std::move(from)) {}

const char* Outbox::schema_sql() {
  return "CREATE TABLE IF NOT EXISTS _outbox ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "created TEXT NOT NULL, "
         "recipient TEXT NOT NULL, "
         "subject TEXT NOT NULL, "
         "body TEXT NOT NULL, "
         "file TEXT NOT NULL, "
         "sent TEXT NOT NULL DEFAULT '')";
}

void Outbox::ensure_schema(sqlite3* db) {
  char* error = nullptr;
  if (sqlite3_exec(db, schema_sql(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("cannot create the outbox table: " + message);
  }
}

std::string Outbox::render(const MailMessage& m, const std::string& date_header,
                           const std::string& message_id) const {
  std::string out;
  out += "From: " + from_ + "\r\n";
  out += "To: " + m.to + "\r\n";
  out += "Subject: " + header_text(m.subject) + "\r\n";
  out += "Date: " + date_header + "\r\n";
  out += "Message-ID: <" + message_id + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: 8bit\r\n";
  out += "\r\n";
  out += normalise_newlines(m.text);
  if (out.size() < 2 || out.substr(out.size() - 2) != "\r\n") out += "\r\n";
  return out;
}

StoredMail Outbox::put(sqlite3* db, const MailMessage& m) const {
  if (!plain_address(m.to)) throw std::invalid_argument("not a plain e-mail address");

  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char millis[8];
  std::snprintf(millis, sizeof millis, "%03lld", static_cast<long long>(ms));
  const std::string created = now_iso(t, "%Y-%m-%d %H:%M:%S.") + millis + "Z";
  const std::string token = random_alphanumeric(12);
  const std::string name = now_iso(t, "%Y%m%dT%H%M%S") + millis + "-" + token + ".eml";

  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) throw std::runtime_error("cannot create the outbox folder");
  const auto final_path = folder_ / name;
  const auto temp_path = folder_ / ("." + name + ".tmp");
  {
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write to the outbox folder");
    out << render(m, now_iso(t, "%a, %d %b %Y %H:%M:%S +0000"), token + "@quillo.outbox");
    out.flush();
    if (!out) throw std::runtime_error("cannot write to the outbox folder");
  }
  // A reader of the folder never sees a half-written message.
  std::filesystem::rename(temp_path, final_path, ec);
  if (ec) throw std::runtime_error("cannot write to the outbox folder");

  sqlite3_stmt* stmt = nullptr;
  const char* sql = "INSERT INTO _outbox (created, recipient, subject, body, file) VALUES (?, ?, ?, ?, ?)";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("outbox insert: ") + sqlite3_errmsg(db));
  }
  sqlite3_bind_text(stmt, 1, created.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, m.to.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, m.subject.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, m.text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 5, name.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("outbox insert: ") + sqlite3_errmsg(db));
  return StoredMail{sqlite3_last_insert_rowid(db), final_path};
}

}  // namespace quillo::auth
