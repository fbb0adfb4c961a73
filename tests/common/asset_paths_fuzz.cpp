// libFuzzer target for percent-decoding and request resolution (built with Clang only:
// cmake -DCMAKE_CXX_COMPILER=clang++ ..., then run build/quillo_asset_paths_fuzz).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "asset_paths_properties.hpp"

// Each input is checked both as text to percent-decode and as a request target; a non-empty
// problem is printed and abort() makes libFuzzer keep the input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once for all inputs; std::less<> lets lookups take a string_view without making a
  // string.
  static const std::set<std::string, std::less<>> keys = {"/index.html",         "/404.html",
                                                          "/clients/index.html", "/clients/index.txt",
                                                          "/exe png/Banner.png", "/caf\xC3\xA9/menu.txt",
                                                          "/notes/100%.txt",     "/settings"};
  // The explicit size keeps NUL and every other byte.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& problem :
       {quillo::properties::check_percent_decode(input), quillo::properties::check_resolve(input, keys)}) {
    if (!problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      std::abort();
    }
  }
  return 0;
}
