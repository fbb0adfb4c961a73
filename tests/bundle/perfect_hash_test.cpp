// The minimal perfect hash: every key lands in its own slot and is found by the real lookup, keys that are
// not in the table are not found, and the search is reproducible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bundle/asset_table.hpp"
#include "quillo/bundle/asset_table_layout.hpp"
#include "quillo/bundle/perfect_hash_builder.hpp"

namespace quillo::bundle {
namespace {

// Random keys of any bytes and length 0..40, all different; shaped keys ("/pages/123/index.html") are mixed
// in because real keys share long prefixes and suffixes.
std::vector<std::string> random_keys(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::set<std::string> unique;
  while (unique.size() < count) {
    std::string key;
    if (random() % 2 == 0) {
      key = "/pages/" + std::to_string(random() % 100000) + "/index." + (random() % 2 ? "html" : "txt");
    } else {
      const std::size_t length = random() % 41;
      for (std::size_t i = 0; i < length; ++i) key.push_back(static_cast<char>(random() % 256));
    }
    unique.insert(key);
  }
  std::vector<std::string> keys(unique.begin(), unique.end());
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

// A table over `keys` exactly as the generator lays it out, without data: the lookup under test is the real
// AssetTable::find.
struct InMemoryTable {
  explicit InMemoryTable(const std::vector<std::string>& keys) : keys_(keys) {
    views_.assign(keys_.begin(), keys_.end());
    hash = build_perfect_hash(views_);
    entries_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_[hash.slots[i]] = Entry{keys_[i], nullptr, 0, i};
    layout_ = AssetTable::Layout{hash.seed, static_cast<std::uint32_t>(hash.displacements.size()),
                                 static_cast<std::uint32_t>(keys_.size()), hash.displacements.data(),
                                 entries_.data()};
  }
  AssetTable table() const { return AssetTable(&layout_); }

  PerfectHash hash;

 private:
  std::vector<std::string> keys_;
  std::vector<std::string_view> views_;
  std::vector<Entry> entries_;
  AssetTable::Layout layout_{};
};

struct SizeCase {
  std::size_t keys;
  std::uint64_t seed;
};

TEST(PerfectHash, FindsEveryKeyAndNoOther) {
  const std::vector<SizeCase> cases = {{0, 1}, {1, 2},   {2, 3},    {5, 4},
                                       {6, 5}, {404, 6}, {3000, 7}, {20000, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE("keys: " + std::to_string(c.keys));
    const std::vector<std::string> keys = random_keys(c.keys, c.seed);
    const InMemoryTable memory(keys);
    const AssetTable table = memory.table();
    ASSERT_EQ(table.size(), keys.size());
    EXPECT_EQ(memory.hash.displacements.size(), (keys.size() + 4) / 5);

    std::vector<std::uint32_t> slots = memory.hash.slots;
    std::sort(slots.begin(), slots.end());
    for (std::size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(slots[i], i) << "slots are not a permutation";

    const std::set<std::string> present(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Entry* e = table.find(keys[i]);
      ASSERT_NE(e, nullptr) << "missing key #" << i;
      EXPECT_EQ(e->key, keys[i]);
      EXPECT_EQ(e->original_size, i);  // the entry of this key, not just an equal key
      EXPECT_TRUE(table.contains(keys[i]));
    }
    // Absent keys: near misses of every present key, and fresh random keys.
    for (const std::string& key : keys) {
      for (std::string miss : {key + "x", key + '\0', "/" + key, key.empty() ? "?" : key.substr(1)}) {
        if (!present.contains(miss)) {
          EXPECT_EQ(table.find(miss), nullptr);
        }
      }
      if (!key.empty()) {
        std::string flipped = key;
        flipped.back() = static_cast<char>(flipped.back() ^ 0x20);
        if (!present.contains(flipped)) {
          EXPECT_EQ(table.find(flipped), nullptr);
        }
      }
    }
    for (const std::string& other : random_keys(1000, c.seed + 100)) {
      if (!present.contains(other)) {
        EXPECT_EQ(table.find(other), nullptr);
      }
    }
  }
}

TEST(PerfectHash, TheInterfaceSizedTableUses81Buckets) {
  const std::vector<std::string> keys = random_keys(404, 11);
  EXPECT_EQ(InMemoryTable(keys).hash.displacements.size(), 81u);
}

TEST(PerfectHash, SameKeysGiveTheSameTable) {
  const std::vector<std::string> keys = random_keys(2500, 12);
  const InMemoryTable a(keys);
  const InMemoryTable b(keys);
  EXPECT_EQ(a.hash.seed, b.hash.seed);
  EXPECT_EQ(a.hash.slots, b.hash.slots);
  ASSERT_EQ(a.hash.displacements.size(), b.hash.displacements.size());
  for (std::size_t i = 0; i < a.hash.displacements.size(); ++i) {
    EXPECT_EQ(a.hash.displacements[i].d1, b.hash.displacements[i].d1);
    EXPECT_EQ(a.hash.displacements[i].d2, b.hash.displacements[i].d2);
  }
}

TEST(PerfectHash, RefusesDuplicateKeys) {
  const std::vector<std::string_view> keys = {"/a", "/b", "/a"};
  EXPECT_THROW(build_perfect_hash(keys), std::invalid_argument);
}

struct HashCase {
  std::string key;
  std::uint32_t g, f1, f2;
};

TEST(PerfectHash, KeyHashIsFixedAcrossBuilds) {
  // Tables are generated on one machine and read on another: the hash of a key must never change silently
  // (a change here needs every generated table to be rebuilt, which CMake does, but it must be deliberate).
  const std::vector<HashCase> cases = {
      {"/index.html", 1269359277u, 3247993689u, 1175046902u},
      {"", 2184792185u, 2235118328u, 1241013715u},
      {"/exe png/Banner.png", 2868075562u, 986328120u, 2288469199u},
  };
  for (const auto& c : cases) {
    const KeyHash h = hash_key(c.key, 0x5175696c6c6f);
    EXPECT_EQ(h.g, c.g) << c.key;
    EXPECT_EQ(h.f1, c.f1) << c.key;
    EXPECT_EQ(h.f2, c.f2) << c.key;
  }
  // Every byte, the length and the seed take part.
  EXPECT_NE(hash_key("/index.html", 1).g, hash_key("/index.htmm", 1).g);
  EXPECT_NE(hash_key("/index.html", 1).g, hash_key("/index.html", 2).g);
  EXPECT_NE(hash_key(std::string_view("\0", 1), 1).g, hash_key("", 1).g);
  EXPECT_NE(hash_key(std::string_view("abcdefgh\0", 9), 1).g, hash_key("abcdefgh", 1).g);
}

TEST(AssetTable, AnEmptyTableFindsNothing) {
  const AssetTable::Layout layout{0, 0, 0, nullptr, nullptr};
  const AssetTable table(&layout);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find("/index.html"), nullptr);
  EXPECT_FALSE(table.read("/index.html").has_value());
}

}  // namespace
}  // namespace quillo::bundle
