// A real generated table over thousands of files with random names: every file is found and read back
// exactly, and near misses of every key are absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "quillo/bundle/asset_table.hpp"

namespace quillo::bundle {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedRandomNames, EveryFileIsFoundAndNoOtherKey) {
  const AssetTable& table = embedded_assets();
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(QUILLO_RANDOM_DIR)) {
    if (!e.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(e.path(), QUILLO_RANDOM_DIR).generic_string();
    keys.insert(key);
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto body = table.read(key);
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_EQ(*body, content) << key;
  }
  ASSERT_EQ(keys.size(), std::size_t{QUILLO_RANDOM_COUNT});
  ASSERT_EQ(table.size(), keys.size());

  std::size_t misses = 0;
  for (const std::string& key : keys) {
    std::string flipped = key;
    flipped[flipped.size() / 2] ^= 0x01;
    for (const std::string& miss : {key + "x", key.substr(0, key.size() - 1), key + "/", flipped}) {
      if (keys.contains(miss)) continue;
      ++misses;
      EXPECT_FALSE(table.contains(miss)) << miss;
    }
  }
  EXPECT_GT(misses, keys.size() * 3);
}

}  // namespace
}  // namespace quillo::bundle
