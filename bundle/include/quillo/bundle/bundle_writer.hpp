// The work of quillo-bundle: read an export folder, compress every file with Brotli and write the generated
// table (C++), the assembler file that embeds the blob, and the blob itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::bundle {

// Names of the generated files inside the output folder.
inline constexpr std::string_view kTableSourceName = "asset_table.generated.cpp";
inline constexpr std::string_view kBlobAsmName = "asset_blob.S";
inline constexpr std::string_view kBlobName = "asset_blob.bin";

struct SourceFile {
  std::string key;  // "/exe png/Banner.png": relative path, "/" separators, leading "/", spelled as on disk
  std::filesystem::path path;
};

// Every regular file below `dir` (following symbolic links), sorted by key byte by byte.
std::vector<SourceFile> list_export_folder(const std::filesystem::path& dir);

struct CompressionSettings {
  int quality;
  int window_bits;
};

// Quality 11 up to 1 MiB (text files: the most size for the least decoding work); quality 9 above, where the
// files are media that gain little and quality 11 would take minutes. The window covers the whole file, up to
// Brotli's 16 MiB limit.
CompressionSettings compression_settings(std::size_t size);

// Compresses `data` with the settings above; `key` chooses the encoder's text, font or generic mode.
std::string compress_entry(std::string_view key, std::string_view data);

// The C++ spelling of `bytes` as a string_view literal ("..."sv), safe for any byte.
std::string cpp_string_view_literal(std::string_view bytes);

struct BundleSummary {
  std::size_t files = 0;
  std::size_t original_bytes = 0;
  std::size_t compressed_bytes = 0;
  std::size_t buckets = 0;
};

// Writes the three generated files into `out_dir` (created if needed). With `empty`, `export_dir` is not read
// and the table has no entry. Files whose content did not change are left untouched, so an unchanged folder
// rebuilds nothing. Throws std::runtime_error with a message naming the file on any failure.
BundleSummary write_bundle(const std::filesystem::path& export_dir, const std::filesystem::path& out_dir,
                           bool empty);

}  // namespace quillo::bundle
