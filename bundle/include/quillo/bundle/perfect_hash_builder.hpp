// Build-time search for the displacements of a minimal perfect hash over a set of keys (see
// asset_table_layout.hpp for the lookup side).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quillo/bundle/asset_table_layout.hpp"

namespace quillo::bundle {

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;         // slots[i]: the slot of keys[i]; a permutation of 0..n-1
};

// Deterministic: the same keys in the same order give the same result. Throws std::invalid_argument for a
// duplicate key and std::runtime_error if no seed of the fixed sequence works (not seen in practice).
PerfectHash build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace quillo::bundle
