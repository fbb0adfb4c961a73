// The layout of a generated asset table and the key hash shared by the generator and the lookup. Only the
// generated table, the runtime and the generator include this; everyone else uses asset_table.hpp.
//
// The table is a minimal perfect hash in the "hash and displace" style: a key's hash picks a bucket and gives
// two values f1, f2; the bucket's displacement pair (d1, d2), chosen at build time, sends each of the
// bucket's keys to its own slot (f2 + f1 * d1 + d2) mod n. A lookup therefore costs one hash and one key
// comparison, and nothing has to be built when the program starts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "quillo/bundle/asset_table.hpp"

namespace quillo::bundle {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetTable::Layout {
  std::uint64_t seed;
  std::uint32_t bucket_count;
  std::uint32_t entry_count;
  const Displacement* displacements;  // bucket_count pairs
  const Entry* entries;               // entry_count entries, in slot order
};

// About five keys per bucket: small displacement tables, and the generator still finds pairs quickly.
inline constexpr std::uint32_t kKeysPerBucket = 5;

struct KeyHash {
  std::uint32_t g;   // picks the bucket
  std::uint32_t f1;  // with f2, places the key inside the bucket's displacement
  std::uint32_t f2;
};

namespace detail {

inline std::uint64_t fmix64(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// Little-endian on every platform, so a table generated on one machine is read the same on another.
inline std::uint64_t load_le64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
    v = swapped;
  }
  return v;
}

inline std::uint64_t mix_word(std::uint64_t h, std::uint64_t w) {
  w *= 0x87c37b91114253d5ULL;
  w = std::rotl(w, 31);
  w *= 0x4cf5ad432745937fULL;
  h ^= w;
  return std::rotl(h, 27) * 5 + 0x52dce729;
}

}  // namespace detail

// A seeded 64-bit hash (word-at-a-time, with a full avalanche at the end), split into the three values.
inline KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(key.size()) * 0x9e3779b97f4a7c15ULL);
  const char* p = key.data();
  std::size_t n = key.size();
  for (; n >= 8; p += 8, n -= 8) h = detail::mix_word(h, detail::load_le64(p));
  if (n > 0) {
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < n; ++i)
      tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = detail::mix_word(h, tail);
  }
  h = detail::fmix64(h);
  const std::uint64_t second = detail::fmix64(h ^ 0x2545f4914f6cdd1dULL);
  return {static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(second),
          static_cast<std::uint32_t>(second >> 32)};
}

inline std::uint32_t bucket_of(const KeyHash& h, std::uint32_t bucket_count) {
  // Multiply-shift maps g onto [0, bucket_count) without a division.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(h.g) * bucket_count) >> 32);
}

inline std::uint32_t slot_of(const KeyHash& h, Displacement d, std::uint32_t entry_count) {
  const std::uint64_t mixed =
      static_cast<std::uint64_t>(h.f2) + static_cast<std::uint64_t>(h.f1) * d.d1 + d.d2;
  return static_cast<std::uint32_t>(mixed % entry_count);
}

}  // namespace quillo::bundle
