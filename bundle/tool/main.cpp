// quillo-bundle: turns the interface's export folder into the embedded asset table of the desktop shell.
//   quillo-bundle <export-dir> <out-dir>    every file of <export-dir>
//   quillo-bundle --empty <out-dir>         a table without entries (development shell)
#include <cstdio>
#include <exception>
#include <string_view>

#include "quillo/bundle/bundle_writer.hpp"

int main(int argc, char** argv) {
  const bool empty = argc == 3 && std::string_view(argv[1]) == "--empty";
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: quillo-bundle <export-dir> <out-dir>\n       quillo-bundle --empty <out-dir>\n");
    return 2;
  }
  try {
    const auto summary = quillo::bundle::write_bundle(empty ? "" : argv[1], argv[2], empty);
    std::printf("quillo-bundle: %zu files, %zu bytes -> %zu bytes, %zu buckets\n", summary.files,
                summary.original_bytes, summary.compressed_bytes, summary.buckets);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillo-bundle: %s\n", e.what());
    return 1;
  }
}
