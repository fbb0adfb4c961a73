// `print_pdf`: check the arguments, decode the document, write it to a new file in the temporary folder
// and start the platform's print program. Each step's failure ends the call with its French prefix.
#include "print_command.hpp"

#include <chrono>

#include "base64.hpp"
#include "file_name.hpp"
#include "pdf_file.hpp"
#include "print_launcher.hpp"
#include "temp_folder.hpp"
#include "timestamp.hpp"

namespace quillo::print {
namespace {

using nlohmann::json;

// How the bridge names a JSON value of the wrong type.
std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float: {
      std::string number = value.dump();
      if (number.find_first_of(".eE") == std::string::npos &&
          number.find_first_of("0123456789") != std::string::npos) {
        number += ".0";
      }
      return "floating point `" + number + "`";
    }
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "value";
}

std::string invalid_args(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `print_pdf`: " + std::string(reason);
}

}  // namespace

std::optional<std::string> print_pdf(const json& args) {
  // 1. Arguments, pdfBase64 first. Anything but an object has no keys at all.
  const json* pdf_base64 = nullptr;
  const json* file_name = nullptr;
  if (args.is_object()) {
    if (const auto it = args.find("pdfBase64"); it != args.end()) pdf_base64 = &*it;
    if (const auto it = args.find("fileName"); it != args.end()) file_name = &*it;
  }
  if (pdf_base64 == nullptr) return invalid_args("pdfBase64", "missing required key pdfBase64");
  if (!pdf_base64->is_string()) {
    return invalid_args("pdfBase64", "invalid type: " + describe_value(*pdf_base64) + ", expected a string");
  }
  std::optional<std::string> requested_name;
  if (file_name != nullptr && !file_name->is_null()) {
    if (!file_name->is_string()) {
      return invalid_args("fileName",
                          "invalid type: " + describe_value(*file_name) + ", expected a string or null");
    }
    requested_name = file_name->get<std::string>();
  }

  // 2. The document.
  const Outcome<std::string> bytes = decode_base64_strict(pdf_base64->get_ref<const std::string&>());
  if (const Failure* failure = failure_of(bytes)) return "Base64 invalide: " + failure->text;

  // 3. Where it goes.
  const Outcome<NativePath> folder = temporary_folder();
  if (const Failure* failure = failure_of(folder)) return "Ecriture du PDF impossible: " + failure->text;

  // 4. Under which name.
  const std::string cleaned_name = clean_file_name(requested_name);

  // 5. With which stamp.
  const Outcome<unsigned long long> stamp = epoch_milliseconds(std::chrono::system_clock::now());
  if (const Failure* failure = failure_of(stamp)) return "Horodatage invalide: " + failure->text;

  // 6. Written to a file of its own.
  const Outcome<NativePath> path =
      write_new_pdf(std::get<NativePath>(folder), std::get<unsigned long long>(stamp), cleaned_name,
                    std::get<std::string>(bytes));
  if (const Failure* failure = failure_of(path)) return "Ecriture du PDF impossible: " + failure->text;

  // 7-10. Printed by the platform's program, which is not waited for.
  if (std::optional<std::string> failure = start_print(std::get<NativePath>(path))) {
    return "Lancement de l'impression impossible: " + *failure;
  }
  return std::nullopt;
}

}  // namespace quillo::print
