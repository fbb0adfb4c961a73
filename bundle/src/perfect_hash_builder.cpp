// Finds a seed and per-bucket displacements that give every key its own slot. Buckets are placed largest
// first, the order in which free slots are easiest to find; each tries displacement pairs in a fixed order.
#include "quillo/bundle/perfect_hash_builder.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace quillo::bundle {
namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PerfectHash> try_seed(std::span<const std::string_view> keys, std::uint64_t seed) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;

  std::vector<KeyHash> hashes(n);
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < n; ++i) {
    hashes[i] = hash_key(keys[i], seed);
    buckets[bucket_of(hashes[i], bucket_count)].push_back(i);
  }
  std::vector<std::uint32_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHash result;
  result.seed = seed;
  result.displacements.assign(bucket_count, Displacement{0, 0});
  result.slots.assign(n, 0);
  std::vector<bool> taken(n, false);
  // Slots tried for the current pair, stamped so that clearing costs nothing between attempts.
  std::vector<std::uint64_t> tried_at(n, 0);
  std::uint64_t attempt = 0;
  std::vector<std::uint32_t> chosen;

  for (const std::uint32_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++attempt;
        chosen.clear();
        bool fits = true;
        for (const std::uint32_t k : members) {
          const std::uint32_t slot = slot_of(hashes[k], Displacement{d1, d2}, n);
          if (taken[slot] || tried_at[slot] == attempt) {
            fits = false;
            break;
          }
          tried_at[slot] = attempt;
          chosen.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < members.size(); ++j) {
          taken[chosen[j]] = true;
          result.slots[members[j]] = chosen[j];
        }
        result.displacements[b] = Displacement{d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;  // two keys of the bucket share (f1, f2): another seed separates them
  }
  return result;
}

}  // namespace

PerfectHash build_perfect_hash(std::span<const std::string_view> keys) {
  if (keys.size() >= (std::size_t{1} << 31)) throw std::invalid_argument("too many keys for one table");
  std::unordered_set<std::string_view> seen;
  for (const std::string_view key : keys) {
    if (!seen.insert(key).second) throw std::invalid_argument("duplicate key: " + std::string(key));
  }
  std::uint64_t state = 0x5175696c6c6f;  // fixed, so that rebuilding the same folder gives the same table
  for (int round = 0; round < 64; ++round) {
    if (auto found = try_seed(keys, splitmix64(state))) return std::move(*found);
  }
  throw std::runtime_error("no perfect hash found for the keys");
}

}  // namespace quillo::bundle
