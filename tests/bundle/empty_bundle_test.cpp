// The empty table of the development shell, made by quillo_embed_bundle(... EMPTY): links, finds nothing,
// answers nothing.
#include <gtest/gtest.h>

#include "quillo/bundle/app_response.hpp"
#include "quillo/bundle/asset_table.hpp"

namespace quillo::bundle {
namespace {

TEST(EmbeddedEmpty, HoldsNoEntry) {
  const AssetTable& table = embedded_assets();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_FALSE(table.contains("/index.html"));
  EXPECT_FALSE(table.read_bytes("/index.html").has_value());
  EXPECT_FALSE(respond(table, "/").has_value());
}

}  // namespace
}  // namespace quillo::bundle
