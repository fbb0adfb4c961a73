// A real generated table: the fixture folder, embedded by quillo_embed_bundle, answers the app protocol's
// requests with the right file, bytes and content type, decompressed from the embedded blob.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "quillo/bundle/app_response.hpp"
#include "quillo/bundle/asset_table.hpp"
#include "quillo/bundle/asset_table_layout.hpp"

namespace quillo::bundle {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode so bodies compare byte for byte.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops the key's leading slash, since joining an absolute path with / would replace the fixture
// folder: /exe png/Banner.png reads exe png/Banner.png inside it.
std::string file_of(const std::string& key) {
  return slurp(fs::path(QUILLO_FIXTURE_DIR) / key.substr(1));
}

// Each key is built as the generator builds it; read and read_bytes must both equal the disk file,
// then equal counts and every entry found at its own address show the table holds nothing else.
TEST(EmbeddedFixture, HoldsEveryFileOfTheFolderByteForByte) {
  const AssetTable& table = embedded_assets();
  std::set<std::string> keys_on_disk;
  for (const auto& e : fs::recursive_directory_iterator(QUILLO_FIXTURE_DIR)) {
    if (!e.is_regular_file()) continue;
    // generic_string joins with '/', matching the keys on every platform.
    const std::string key = "/" + fs::relative(e.path(), QUILLO_FIXTURE_DIR).generic_string();
    keys_on_disk.insert(key);
    const auto body = table.read(key);
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_EQ(*body, slurp(e.path())) << key;
    const auto bytes = table.read_bytes(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(bytes->view(), *body) << key;
  }
  ASSERT_EQ(table.size(), keys_on_disk.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Entry& e = table.entry(i);
    EXPECT_TRUE(keys_on_disk.contains(std::string(e.key))) << e.key;
    // Comparing addresses checks that find returns the table's own entry, not an equal key held
    // elsewhere.
    EXPECT_EQ(table.find(e.key), &e);
  }
}

TEST(EmbeddedFixture, TextIsStoredCompressed) {
  const Entry* script = embedded_assets().find("/_next/static/chunks/main-8d1e44.js");
  ASSERT_NE(script, nullptr);
  // The stored size must be under a fifth of the original: 50,000 bytes of script must be stored
  // in under 10,000.
  EXPECT_LT(script->size * 5, script->original_size);
}

// find matches the exact key only, with no root, case folding, decoding, directory or index
// fallback; those forms are left to respond.
TEST(EmbeddedFixture, LookupIsByExactKeyOnly) {
  const AssetTable& table = embedded_assets();
  for (const std::string key :
       {"/", "", "index.html", "/INDEX.HTML", "/clients", "/clients/", "/exe%20png/Banner.png", "/exe png",
        "/exe png/", "/index.html ", "/index.htm", "/404"}) {
    EXPECT_FALSE(table.contains(key)) << key;
    EXPECT_FALSE(table.read(key).has_value()) << key;
    EXPECT_FALSE(table.read_bytes(key).has_value()) << key;
  }
}

// One request target, the key it must resolve to and the content type it must carry.
struct RequestCase {
  std::string target;
  std::string key;
  std::string content_type;
};

// respond cuts the query and fragment, decodes percent escapes, tries the name, then .html, then
// /index.html, and otherwise answers the root page; a lone % stays literal, so both spellings of
// 100% reach one file, and an unlisted extension such as .xml is served as text/html.
TEST(AppResponse, AnswersEachRequestFromTheTable) {
  const std::vector<RequestCase> cases = {
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/stock/new", "/stock/new/index.html", "text/html"},
      {"/stock/new/", "/stock/new/index.html", "text/html"},
      {"/stock/new/index.txt", "/stock/new/index.txt", "text/plain"},
      {"/clients/index.txt?_rsc=1a2b", "/clients/index.txt", "text/plain"},
      {"/clients", "/clients/index.html", "text/html"},
      {"/clients/?tab=2#top", "/clients/index.html", "text/html"},
      {"/exe%20png/Banner.png", "/exe png/Banner.png", "image/png"},
      {"/quillo%20gestion.png", "/quillo gestion.png", "image/png"},
      {"/nothing/here/at/all", "/index.html", "text/html"},
      {"/404", "/404.html", "text/html"},
      {"/404/", "/404.html", "text/html"},
      {"/404/index.html", "/404/index.html", "text/html"},
      {"/_next/static/css/app-3f2a9c71.css", "/_next/static/css/app-3f2a9c71.css", "text/css"},
      {"/_next/static/chunks/main-8d1e44.js?v=2", "/_next/static/chunks/main-8d1e44.js", "text/javascript"},
      {"/_next/static/chunks/loader-5b1c.mjs", "/_next/static/chunks/loader-5b1c.mjs", "text/javascript"},
      {"/sw.js", "/sw.js", "text/javascript"},
      {"/manifest.json", "/manifest.json", "application/json"},
      {"/robots.txt", "/robots.txt", "text/plain"},
      {"/sitemap.xml", "/sitemap.xml", "text/html"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/offline.gif", "/offline.gif", "image/gif"},
      {"/new-start-opt/1.webp", "/new-start-opt/1.webp", "image/webp"},
      {"/audio/notif.mp3", "/audio/notif.mp3", "audio/mpeg"},
      {"/audio/error.mp3", "/audio/error.mp3", "audio/mpeg"},
      {"/icons/check.svg", "/icons/check.svg", "image/svg+xml"},
      {"/data/ventes.csv", "/data/ventes.csv", "text/csv"},
      {"/docs/conditions.rtf", "/docs/conditions.rtf", "application/rtf"},
      {"/video/intro.mp4", "/video/intro.mp4", "video/mp4"},
      {"/files/table.bin", "/files/table.bin", "application/octet-stream"},
      {"/files/LICENSE", "/files/LICENSE", "application/octet-stream"},
      {"/caf%C3%A9/menu.txt", "/caf\xC3\xA9/menu.txt", "text/plain"},
      {"/notes/100%25.txt", "/notes/100%.txt", "text/plain"},
      {"/notes/100%.txt", "/notes/100%.txt", "text/plain"},
  };
  for (const auto& c : cases) {
    // Failures below report the target they came from.
    SCOPED_TRACE(c.target);
    const auto response = respond(embedded_assets(), c.target);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, c.key);
    EXPECT_EQ(response->content_type, c.content_type);
    // The body must be the exact disk file of the expected key.
    EXPECT_EQ(response->body.view(), file_of(c.key));
  }
}

// Without a /index.html to fall back on, an empty layout gives no answer at all rather than a root
// page.
TEST(AppResponse, AnEmptyTableHasNoAnswer) {
  const AssetTable::Layout layout{0, 0, 0, nullptr, nullptr};
  EXPECT_FALSE(respond(AssetTable(&layout), "/").has_value());
}

}  // namespace
}  // namespace quillo::bundle
