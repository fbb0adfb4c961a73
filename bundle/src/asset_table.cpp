// Lookup and per-request decompression of the embedded asset table.
#include <brotli/decode.h>

#include <optional>
#include <string>
#include <string_view>

#include "quillo/bundle/asset_table.hpp"
#include "quillo/bundle/asset_table_layout.hpp"

namespace quillo::bundle {

const Entry* AssetTable::find(std::string_view key) const {
  const Layout& t = *layout_;
  // An empty table has no entries to index, and the modulus in `slot_of` would divide by zero.
  if (t.entry_count == 0) return nullptr;
  const KeyHash h = hash_key(key, t.seed);
  // An absent key still lands on some entry's slot, so the key comparison is what rejects it.
  const Entry& e = t.entries[slot_of(h, t.displacements[bucket_of(h, t.bucket_count)], t.entry_count)];
  return e.key == key ? &e : nullptr;
}

namespace {

// Decodes `e` into `out`, which holds exactly original_size bytes; false when the stream is not exactly that.
bool decode(const Entry& e, unsigned char* out) {
  // In, the capacity of `out`; out, the bytes written, so a shorter stream succeeds but fails the
  // size check.
  std::size_t decoded = e.original_size;
  return BrotliDecoderDecompress(e.size, e.data, &decoded, out) == BROTLI_DECODER_RESULT_SUCCESS &&
         decoded == e.original_size;
}

}  // namespace

std::optional<std::string> AssetTable::read(std::string_view key) const {
  const Entry* e = find(key);
  if (e == nullptr) return std::nullopt;
  // The string is zero-filled before decoding, a pass that `read_bytes` skips.
  std::string out(e->original_size, '\0');
  if (!decode(*e, reinterpret_cast<unsigned char*>(out.data()))) return std::nullopt;
  return out;
}

std::optional<AssetBytes> AssetTable::read_bytes(std::string_view key) const {
  const Entry* e = find(key);
  if (e == nullptr) return std::nullopt;
  // The buffer starts uninitialized; it is returned only if `decode` wrote all `original_size`
  // bytes.
  AssetBytes out{std::make_unique_for_overwrite<unsigned char[]>(e->original_size), e->original_size};
  if (!decode(*e, out.data.get())) return std::nullopt;
  return out;
}

std::size_t AssetTable::size() const {
  return layout_->entry_count;
}

// No bounds check: `index` must be below `size()`.
const Entry& AssetTable::entry(std::size_t index) const {
  return layout_->entries[index];
}

}  // namespace quillo::bundle
