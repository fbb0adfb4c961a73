// libFuzzer entry for the print command's parsers and quoting. The first byte picks the check:
//  0: any text given to the Base64 decoder is either refused with one of the four descriptions, or is
//     exactly the canonical encoding of the bytes it decodes to (so no two texts give the same document);
//  1: any bytes, encoded, decode back to themselves;
//  2: any list of UTF-16 arguments joined into a Windows command line is split back into the same list
//     by the C runtime's rules.
#include <cstdint>
#include <cstdlib>
#include <regex>

#include "../msvc_argv.hpp"
#include "../test_support.hpp"
#include "base64.hpp"
#include "windows_command.hpp"

using namespace quillo::print;

namespace {

void check_decoder(std::string_view text) {
  static const std::regex descriptions(
      "Invalid symbol [0-9]+, offset [0-9]+\\.|Invalid last symbol [0-9]+, offset [0-9]+\\.|"
      "Invalid input length: [0-9]+|Invalid padding");
  const Outcome<std::string> decoded = decode_base64_strict(text);
  if (const Failure* failure = failure_of(decoded)) {
    if (!std::regex_match(failure->text, descriptions)) std::abort();
  } else if (testing::encode_base64(std::get<std::string>(decoded)) != text) {
    std::abort();
  }
}

void check_round_trip(std::string_view bytes) {
  const Outcome<std::string> decoded = decode_base64_strict(testing::encode_base64(bytes));
  if (failure_of(decoded) != nullptr || std::get<std::string>(decoded) != bytes) std::abort();
}

void check_command_line(const std::uint8_t* data, std::size_t size) {
  // Units are taken two bytes at a time; a zero unit separates arguments.
  std::vector<std::u16string> argv{u"powershell"};
  std::u16string current;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) {
      argv.push_back(current);
      current.clear();
    } else {
      current.push_back(unit);
    }
  }
  argv.push_back(current);
  if (testing::split_like_msvc(windows_command_line(argv)) != argv) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      check_decoder(rest);
      break;
    case 1:
      check_round_trip(rest);
      break;
    default:
      check_command_line(data + 1, size - 1);
      break;
  }
  return 0;
}
