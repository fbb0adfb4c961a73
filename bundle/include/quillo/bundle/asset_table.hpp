// The embedded asset table: Brotli-compressed files of the interface's export folder, found through a
// perfect-hash table generated at build time by quillo-bundle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::bundle {

struct Entry {
  std::string_view key;       // "/index.html"
  const unsigned char* data;  // Brotli stream
  std::size_t size;           // compressed size
  std::size_t original_size;  // size once decompressed
};

// The decompressed bytes of one entry, owned. The buffer is not zero-filled before decoding, which saves a
// pass over every byte of large media; a host can hand `data.release()` to its response with a `delete[]`.
struct AssetBytes {
  std::unique_ptr<unsigned char[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

// Read-only view over a generated table. Copyable, no allocation, usable before main().
class AssetTable {
 public:
  struct Layout;  // asset_table_layout.hpp, for the generated tables and the generator
  explicit constexpr AssetTable(const Layout* layout) : layout_(layout) {}

  // One hash and at most one key comparison.
  const Entry* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The decompressed bytes of `key`, or nullopt when absent (or, never for a sound table, undecodable).
  std::optional<std::string> read(std::string_view key) const;
  // The same as an owned buffer: the serving path, as fast as decoding alone.
  std::optional<AssetBytes> read_bytes(std::string_view key) const;

  std::size_t size() const;
  const Entry& entry(std::size_t index) const;  // every entry, in no particular order

 private:
  const Layout* layout_;
};

// The table generated from the interface's export folder and linked into the program.
const AssetTable& embedded_assets();

}  // namespace quillo::bundle
