// The request-path rules of the export folder: percent-decoding, the order in which a path finds its file,
// and content types. Each group is one table of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "asset_paths_properties.hpp"
#include "quillo/common/asset_paths.hpp"

namespace quillo {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8, the replacement character the decoder emits.
const std::string kFffd = "\xEF\xBF\xBD";

// Raw input and its exact decoded bytes.
struct DecodeCase {
  std::string input;
  std::string expected;
};

// Hex digits match in either case, + is not a space and %00 gives a NUL. In '%%41' the first %
// lacks two hex digits and stays, then %41 becomes A. After decoding, each maximal ill-formed
// subpart becomes one replacement: '%F0%9F%98' is a cut-off sequence and gives one, '%E0%80%AF'
// gives three as 80 cannot follow E0, and '%C0%AF' gives two as C0 never starts a valid sequence.
TEST(PercentDecode, DecodesAsUtf8WithReplacementCharacters) {
  const std::vector<DecodeCase> cases = {
      {"", ""},
      {"/clients/new", "/clients/new"},
      {"/exe%20png/fond.png", "/exe png/fond.png"},
      {"a%2Fb", "a/b"},
      {"%C3%A9", "é"},
      {"%c3%a9", "é"},
      {"café", "café"},
      {"%E2%82%AC", "€"},
      {"%F0%9F%98%80", "😀"},
      {"+", "+"},
      {"%00", "\0"s},
      // A "%" without two hex digits stays as written.
      {"%", "%"},
      {"%4", "%4"},
      {"100%.txt", "100%.txt"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"%4%41", "%4A"},
      // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart.
      {"%C3", kFffd},
      {"%C3%28", kFffd + "("},
      {"%FF", kFffd},
      {"%80abc", kFffd + "abc"},
      {"%C0%AF", kFffd + kFffd},
      {"%E0%80%AF", kFffd + kFffd + kFffd},
      {"%ED%A0%80", kFffd + kFffd + kFffd},
      {"%F0%9F%98", kFffd},
      {"%F0%9F%98A", kFffd + "A"},
      {"%F4%90%80%80", kFffd + kFffd + kFffd + kFffd},
      {"%E2%82", kFffd},
      {"\xE2\x82/x", kFffd + "/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.input), c.expected) << "input: " << c.input;
  }
}

// The keys of a small export folder, shaped like the interface's own.
const std::set<std::string, std::less<>> kKeys = {
    "/index.html",
    "/index.txt",
    "/404.html",
    "/404/index.html",
    "/clients/index.html",
    "/clients/index.txt",
    "/clients/new/index.html",
    "/stock/new/index.html",
    "/stock/new/index.txt",
    "/exe png/Banner.png",
    "/exe png/fond.png",
    "/_next/static/css/app-3f2a9c71.css",
    "/docs.html",
    "/docs/index.html",
    "/settings",
    "/settings.html",
    "/café/menu.txt",
    "/notes/100%.txt",
    "/sw.js",
};

// A request target and the key it must resolve to.
struct ResolveCase {
  std::string target;
  std::string expected;
};

// The query is cut at the first ? or #, one trailing slash removed, then the rest decoded and
// tried as is, with .html, then with /index.html; anything else, or a key no folder can hold,
// answers /index.html. So '/docs' finds '/docs.html' before '/docs/index.html', '/404' takes
// '/404.html' though '/404/index.html' exists, '/clients%3Ftab=2' decodes only after the cut and
// asks for an absent '/clients?tab=2', and '/caf%E9' decodes to an ill-formed byte that becomes
// U+FFFD and matches nothing.
TEST(ResolveAssetKey, FindsTheFileOfEachRequest) {
  const std::vector<ResolveCase> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/?utm=1", "/index.html"},
      {"/clients", "/clients/index.html"},
      {"/clients/", "/clients/index.html"},
      {"/clients?tab=2", "/clients/index.html"},
      {"/clients/?tab=2#top", "/clients/index.html"},
      {"/clients#top?x", "/clients/index.html"},
      {"/clients/index", "/clients/index.html"},
      {"/clients/index.txt", "/clients/index.txt"},
      {"/clients/index.txt?_rsc=1x2y", "/clients/index.txt"},
      {"/clients/new", "/clients/new/index.html"},
      {"/stock/new", "/stock/new/index.html"},
      {"/stock/new/", "/stock/new/index.html"},
      {"/stock/new/index.txt", "/stock/new/index.txt"},
      {"/exe%20png/Banner.png", "/exe png/Banner.png"},
      {"/exe png/fond.png", "/exe png/fond.png"},
      {"/exe%20png/fond.png?v=3", "/exe png/fond.png"},
      {"/_next/static/css/app-3f2a9c71.css", "/_next/static/css/app-3f2a9c71.css"},
      {"/_next/static/css/app-3f2a9c71.css?v=1#x", "/_next/static/css/app-3f2a9c71.css"},
      // The not-found page only when asked for by name; ".html" comes before "/index.html".
      {"/404", "/404.html"},
      {"/404/", "/404.html"},
      {"/404.html", "/404.html"},
      {"/404/index.html", "/404/index.html"},
      {"/docs", "/docs.html"},
      // The exact name comes first.
      {"/settings", "/settings"},
      {"/settings.html", "/settings.html"},
      // Anything else: the root page.
      {"/nowhere/at/all", "/index.html"},
      {"/Clients", "/index.html"},
      {"/clients//", "/index.html"},
      {"//index.html", "/index.html"},
      {"/clients%3Ftab=2", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/clients/../index.txt", "/index.html"},
      // Decoding happens after the query is cut and the slash removed.
      {"/caf%C3%A9/menu.txt", "/café/menu.txt"},
      {"/caf%c3%a9/menu.txt", "/café/menu.txt"},
      {"/café/menu.txt", "/café/menu.txt"},
      {"/caf%E9/menu.txt", "/index.html"},
      {"/notes/100%25.txt", "/notes/100%.txt"},
      {"/notes/100%.txt", "/notes/100%.txt"},
      {"/sw.js", "/sw.js"},
  };
  // The lookup answers only the keys of kKeys, exactly as stored.
  const auto has_key = [](std::string_view key) { return kKeys.contains(key); };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_asset_key(c.target, has_key), c.expected) << "target: " << c.target;
  }
}

// Nothing exists, so after '?q=1' and the trailing slash go, the three candidates are asked in
// order and /index.html is returned without being asked for.
TEST(ResolveAssetKey, LooksUpTheCandidatesInOrder) {
  std::vector<std::string> asked;
  const auto nothing = [&asked](std::string_view key) {
    asked.emplace_back(key);
    return false;
  };
  EXPECT_EQ(resolve_asset_key("/stock/new/?q=1", nothing), "/index.html");
  EXPECT_EQ(asked, (std::vector<std::string>{"/stock/new", "/stock/new.html", "/stock/new/index.html"}));
}

// Random targets built from the characters that matter to the rules (the same properties as the fuzz target):
// the decoded text is well-formed UTF-8, every key asked for is one that a folder could hold, and the answer
// is an existing key or the root page.
TEST(AssetPathProperties, HoldForRandomTargets) {
  // Digits and the letters A–F let random % escapes often form valid ones; the s suffix keeps the
  // embedded NUL, where a plain literal would end.
  const std::string alphabet = "/.%2eE5Fc8fA?#a b\\\x00\xC3\xA9\xED\xF0\x9F"s;
  // A fixed seed makes every failing target reproducible.
  std::mt19937_64 random(20261215);
  for (int round = 0; round < 50000; ++round) {
    std::string target;
    // Lengths 0..23, so the empty target is drawn too.
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) target.push_back(alphabet[random() % alphabet.size()]);
    // ASSERT stops at the first failure and prints the target.
    ASSERT_EQ(properties::check_percent_decode(target), "") << target;
    // check_resolve also fails if the lookup is ever asked for an unservable key, so traversal
    // forms must never reach the folder.
    ASSERT_EQ(properties::check_resolve(target, kKeys), "") << target;
  }
}

// The checker is itself checked, since a validator that accepted everything would let the property
// tests pass.
TEST(AssetPathProperties, TheValidatorRejectsIllFormedUtf8) {
  for (const std::string bad : {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(properties::is_valid_utf8(bad)) << bad;
  }
  for (const std::string& good :
       std::vector<std::string>{"", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", kFffd}) {
    EXPECT_TRUE(properties::is_valid_utf8(good)) << good;
  }
}

// A key and whether a folder could hold it.
struct ServableCase {
  std::string key;
  bool servable;
};

// A servable key starts with '/', has no empty, '.' or '..' segment and no NUL; '/a/...html'
// passes because '...html' is an ordinary name.
TEST(IsServableKey, AcceptsOnlyPathsAFolderCanHold) {
  const std::vector<ServableCase> cases = {
      {"/index.html", true}, {"/exe png/Banner.png", true},
      {"/a/...html", true},  {"/.well-known/x", true},
      {"", false},           {"index.html", false},
      {"/", false},          {"//index.html", false},
      {"/a//b", false},      {"/a/", false},
      {"/./a", false},       {"/a/..", false},
      {"/../etc", false},    {"/a\0b"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_servable_key(c.key), c.servable) << c.key;
}

// Key, body bytes and the content type both together must produce.
struct ContentTypeCase {
  std::string key;
  std::string body;
  std::string expected;
};

// Leading bytes of each media kind, used as bodies for the sniffing cases.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kWebp = "RIFF\x30\0\0\0WEBPVP8 "s;
const std::string kIco = "\0\0\1\0\1\0\1\1\0\0"s;
const std::string kMp3Frame = "\xFF\xFB\x90\x64\0\0"s;

// The body is sniffed first and a recognised signature wins over any name, so '/page.html' with
// PNG bytes is image/png; .png and .mp3 are only recognised by content, as '/short.png' with a cut
// signature falls to text/html. Otherwise the extension is read case-insensitively from the last
// segment: '/v1.2/LICENSE' and '/.env' have none and get application/octet-stream, while an
// unknown or empty extension, as in '/name.', gives text/html.
TEST(ContentTypeFor, SniffsMediaThenUsesTheExtension) {
  const std::vector<ContentTypeCase> cases = {
      // Media are recognised by their content, whatever the name says.
      {"/exe png/Banner.png", kPng, "image/png"},
      {"/logo", kPng, "image/png"},
      {"/new-start-opt/1.webp", kWebp, "image/webp"},
      {"/offline.gif", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"/old.gif", "GIF87a\x01\0\x01\0"s, "image/gif"},
      {"/audio/error.mp3", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
      {"/audio/notif.mp3", kMp3Frame, "audio/mpeg"},
      {"/audio/mpeg2.mp3", "\xFF\xF3\x64\x00"s, "audio/mpeg"},
      {"/favicon.ico", kIco, "image/vnd.microsoft.icon"},
      {"/page.html", kPng, "image/png"},
      // Not quite media: the extension decides.
      {"/audio/layer2.mp3", "\xFF\xFD\x90\x64"s, "text/html"},
      {"/audio/badrate.mp3", "\xFF\xFB\xF0\x64"s, "text/html"},
      {"/audio/badfreq.mp3", "\xFF\xFB\x9C\x64"s, "text/html"},
      {"/x.bin", "\0\0\1\0\0\0"s, "application/octet-stream"},
      {"/riff.bin", "RIFF\0\0\0\0WAVE"s, "application/octet-stream"},
      {"/short.png", "\x89PNG"s, "text/html"},
      // The extension table.
      {"/index.html", "<!DOCTYPE html>", "text/html"},
      {"/_next/static/chunks/main-8d1e44.js", "self", "text/javascript"},
      {"/loader.mjs", "", "text/javascript"},
      {"/_next/static/css/app-3f2a9c71.css", ":root", "text/css"},
      {"/manifest.json", "{", "application/json"},
      {"/clients/index.txt", "0:", "text/plain"},
      {"/icons/check.svg", "<svg", "image/svg+xml"},
      {"/favicon.ico", "not an icon", "image/vnd.microsoft.icon"},
      {"/data/ventes.csv", "date", "text/csv"},
      {"/docs/conditions.rtf", "{\\rtf1", "application/rtf"},
      {"/video/intro.mp4",
       "\0\0\0\x14"
       "ftypisom"s,
       "video/mp4"},
      {"/files/table.bin", "\x07\x08", "application/octet-stream"},
      {"/files/LICENSE", "Tous", "application/octet-stream"},
      {"/.env", "A=1", "application/octet-stream"},
      {"/v1.2/LICENSE", "x", "application/octet-stream"},
      {"/INDEX.HTML", "<", "text/html"},
      {"/App.JS", "x", "text/javascript"},
      // Any other extension is served as a page.
      {"/sitemap.xml", "<?xml", "text/html"},
      {"/fonts/inter.woff2", "wOF2", "text/html"},
      {"/photo.jpg", "\xFF\xD8\xFF\xE0"s, "text/html"},
      {"/name.", "x", "text/html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.key, c.body), c.expected) << "key: " << c.key;
  }
}

// Exactly these two headers, in this order, with the origin passed through unchanged.
TEST(AssetResponseHeaders, CarryTheTypeAndThePageOriginOnly) {
  const auto headers = asset_response_headers("text/css", "app://localhost");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "text/css"}, {"Access-Control-Allow-Origin", "app://localhost"}};
  EXPECT_EQ(headers, expected);
  for (const auto& [name, value] : headers) EXPECT_NE(name, "Content-Security-Policy");
}

}  // namespace
}  // namespace quillo
