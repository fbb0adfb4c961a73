// A command-line splitter that follows the Microsoft C runtime's rules for argv (the arguments after the
// program name), used to check that our quoting reads back exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillo::print::testing {

inline std::vector<std::u16string> split_like_msvc(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) return args;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == u'"') {
        arg.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          arg.push_back(u'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg.push_back(u'"');  // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, u'\\');
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace quillo::print::testing
