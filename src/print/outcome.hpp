// A value or the text of the failure that prevented it; every step of the print command returns one.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillo::print {

struct Failure {
  std::string text;
};

template <class T>
using Outcome = std::variant<T, Failure>;

template <class T>
const Failure* failure_of(const Outcome<T>& outcome) {
  return std::get_if<Failure>(&outcome);
}

}  // namespace quillo::print
