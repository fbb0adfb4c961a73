// File-name cleaning (with the default name and the ".pdf" extension), the stamped name and the
// millisecond stamp.
#include <gtest/gtest.h>

#include "file_name.hpp"
#include "timestamp.hpp"

namespace quillo::print {
namespace {

// One row of the cleaning table: why is printed when the row fails, requested is the name as given
// (nullopt stands for an absent or null fileName), and cleaned is the exact result expected.
struct NameCase {
  const char* why;
  std::optional<std::string> requested;
  std::string cleaned;
};

// Taken together the rows give the rule: each of the nine refused characters becomes one
// underscore, so the length is kept, and ".pdf" is appended unless the name already ends with it
// in any letter case. Everything else passes through unchanged, including dots, control characters
// and length. For example, "facture.txt" gives "facture.txt.pdf".
TEST(FileName, CleaningTable) {
  const std::vector<NameCase> cases = {
      {"absent or null", std::nullopt, "recu_quillo.pdf"},
      {"empty takes the default", "", "recu_quillo.pdf"},
      {"slash, colon and question mark keep the length", "a/b:c?d.pdf", "a_b_c_d.pdf"},
      {"each of the nine refused characters", "<>:\"/\\|?*.pdf", "_________.pdf"},
      {"only refused characters, extension added", "<>:\"/\\|?*", "_________.pdf"},
      {"path traversal cannot leave the folder", "../../etc/passwd.pdf", ".._.._etc_passwd.pdf"},
      {"case, spaces and accents stay", "Reçu Client N°12.PDF", "Reçu Client N°12.PDF"},
      {"mixed-case extension is kept", "facture.Pdf", "facture.Pdf"},
      {"no extension gets .pdf", "facture", "facture.pdf"},
      {"another extension gets .pdf", "facture.txt", "facture.txt.pdf"},
      {"pdf without the dot", "facturepdf", "facturepdf.pdf"},
      {"extension alone", ".pdf", ".pdf"},
      {"control characters stay", "a\tb\x01.pdf", "a\tb\x01.pdf"},
      {"non-Latin letters stay", "收据 ١٢.pdf", "收据 ١٢.pdf"},
      {"typographic quotes stay", "l’O'Neil‘x‚y‛.pdf", "l’O'Neil‘x‚y‛.pdf"},
      {"spaces only", "   ", "   .pdf"},
      {"long names are not cut", std::string(300, 'x') + ".pdf", std::string(300, 'x') + ".pdf"},
  };
  // EXPECT_EQ does not end the test, so every row is checked even after one fails, and the why
  // text names the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(clean_file_name(c.requested), c.cleaned) << c.why;
  }
}

// The stamp is written in plain decimal with no padding, so a stamp of zero gives "0_" rather than
// a fixed-width prefix.
TEST(FileName, StampedNameIsMillisecondsUnderscoreName) {
  EXPECT_EQ(stamped_file_name(1741344000123ULL, "recu_quillo.pdf"), "1741344000123_recu_quillo.pdf");
  EXPECT_EQ(stamped_file_name(0, "a.pdf"), "0_a.pdf");
}

// The 999 microseconds row shows rounding down. In the last row, 1741344000 seconds plus 123999
// microseconds gives 1741344000123 milliseconds, and the 999 microsecond remainder is dropped.
TEST(Timestamp, WholeMillisecondsSinceTheEpochRoundedDown) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point at;
    unsigned long long milliseconds;
  };
  const std::vector<Case> cases = {
      {epoch, 0},
      {epoch + std::chrono::microseconds(999), 0},
      {epoch + std::chrono::milliseconds(1), 1},
      {epoch + std::chrono::seconds(1741344000) + std::chrono::microseconds(123999), 1741344000123ULL},
  };
  for (const auto& c : cases) {
    // ASSERT_EQ ends the test first, so std::get is reached only when the stamp holds a value.
    const Outcome<unsigned long long> stamp = epoch_milliseconds(c.at);
    ASSERT_EQ(failure_of(stamp), nullptr);
    EXPECT_EQ(std::get<unsigned long long>(stamp), c.milliseconds);
  }
}

// Even one microsecond before the epoch is refused rather than clamped to zero, and the exact
// failure text is checked.
TEST(Timestamp, ClockBefore1970IsRefused) {
  using std::chrono::system_clock;
  for (const auto before : {system_clock::time_point{} - std::chrono::microseconds(1),
                            system_clock::time_point{} - std::chrono::hours(24 * 365)}) {
    const Outcome<unsigned long long> stamp = epoch_milliseconds(before);
    ASSERT_NE(failure_of(stamp), nullptr);
    EXPECT_EQ(failure_of(stamp)->text, "second time provided was later than self");
  }
}

}  // namespace
}  // namespace quillo::print
