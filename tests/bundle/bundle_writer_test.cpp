// The generator: how it names, escapes and compresses files, and the quillo-bundle program run as a real
// process (reproducible output, untouched files when nothing changed, failures reported by exit status).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quillo/bundle/bundle_writer.hpp"

// posix_spawn takes the child's environment explicitly, so the test passes its own environment
// block through this global.
extern char** environ;

namespace quillo::bundle {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Reads the whole file in binary mode; a file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs quillo-bundle with an argument vector (no shell) and returns its exit status.
int run_tool(const std::vector<std::string>& args) {
  // argv[0] is also the path given to posix_spawn, which does not search PATH, so it must name the
  // executable itself.
  std::vector<std::string> argv_storage = {QUILLO_BUNDLE_TOOL};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into argv_storage, which outlives the spawn; the array must end with a null
  // pointer.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output of the tool, including the messages of the expected failures, goes to /dev/null instead
  // of the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number; -1 lies outside the 0..255 exit status range, as does the
  // death by signal below, so neither can be mistaken for a status the tool chose.
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns a fresh folder under the system temporary directory and deletes it, with everything written
// into it, on destruction.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillo-bundle-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX inside the buffer it is given, so the pattern must be a
    // writable string.
    path_ = mkdtemp(pattern.data());
  }
  // remove_all deletes a symbolic link without following it, so a linked folder's target stays for
  // its own owner to remove.
  ~TemporaryFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct LiteralCase {
  std::string bytes;
  std::string expected;
};

// Quotes and backslashes are escaped, ? becomes \? so no trigraph can form, and other bytes
// outside printable ASCII become three-digit octal escapes; the NUL case shows why all three
// digits are needed, since \0 followed by 12 would read as one escape.
TEST(CppStringViewLiteral, SpellsAnyByteSafely) {
  const std::vector<LiteralCase> cases = {
      {"/index.html", R"("/index.html"sv)"}, {"/exe png/Banner.png", R"("/exe png/Banner.png"sv)"},
      {"a\"b\\c", R"("a\"b\\c"sv)"},         {"?\?=/a?b", R"("\?\?=/a\?b"sv)"},
      {"caf\xC3\xA9", R"("caf\303\251"sv)"}, {"\0"s + "12", R"("\00012"sv)"},
      {"\n\x7F", R"("\012\177"sv)"},         {"", R"(""sv)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cpp_string_view_literal(c.bytes), c.expected);
}

struct SettingsCase {
  std::size_t size;
  int quality;
  int window_bits;
};

// The windows fit the smallest bits with 2^bits − 16 at least the size, kept within 10..24: 1008 =
// 2^10 − 16 still fits 10 bits, 1009 needs 11, and 10,000,000 and 200 MiB both give 24; quality
// drops from 11 to 9 just above 1 MiB.
TEST(CompressionSettings, QualityAndWindowFollowTheSize) {
  const std::vector<SettingsCase> cases = {
      {0, 11, 10},
      {1008, 11, 10},
      {1009, 11, 11},
      {200 * 1024, 11, 18},
      {std::size_t{1} << 20, 11, 21},
      {(std::size_t{1} << 20) + 1, 9, 21},
      {10 * 1000 * 1000, 9, 24},
      {std::size_t{200} << 20, 9, 24},
  };
  for (const auto& c : cases) {
    const CompressionSettings s = compression_settings(c.size);
    EXPECT_EQ(s.quality, c.quality) << c.size;
    EXPECT_EQ(s.window_bits, c.window_bits) << c.size;
  }
}

TEST(CompressEntry, RoundTripsAndShrinksText) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<li class=\"item\">Article " + std::to_string(i) + "</li>\n";
  const std::vector<std::string> inputs = {"", "x", text, std::string(3000, '\0')};
  for (const std::string& input : inputs) {
    const std::string compressed = compress_entry("/page.html", input);
    // The buffer is exactly the original size; decoding fails if the output does not fit, and size
    // becomes the number of bytes written.
    std::string back(input.size(), '\0');
    std::size_t size = back.size();
    ASSERT_EQ(BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                                      &size, reinterpret_cast<uint8_t*>(back.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(back.substr(0, size), input);
  }
  EXPECT_LT(compress_entry("/page.html", text).size(), text.size() / 10);
}

// Keys are the slash-prefixed relative paths with the bytes of the names on disk, not encoded;
// they come back sorted, which binary_search below needs.
TEST(ListExportFolder, KeysAreRelativePathsSpelledAsOnDisk) {
  const std::vector<SourceFile> files = list_export_folder(QUILLO_FIXTURE_DIR);
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const std::string expected :
       {"/index.html", "/404.html", "/404/index.html", "/stock/new/index.txt", "/exe png/Banner.png",
        "/caf\xC3\xA9/menu.txt", "/notes/100%.txt", "/_next/static/css/app-3f2a9c71.css", "/files/LICENSE"}) {
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), expected)) << expected;
  }
  std::size_t on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(QUILLO_FIXTURE_DIR)) on_disk += e.is_regular_file();
  EXPECT_EQ(files.size(), on_disk);
  EXPECT_THROW(list_export_folder(fs::path(QUILLO_FIXTURE_DIR) / "no-such-folder"), std::runtime_error);
}

// A hidden file is listed, and a linked folder is followed and keyed by the link's own name; '.'
// sorts before 'l', hence the order.
TEST(ListExportFolder, FollowsLinkedFoldersUnderTheirOwnName) {
  const TemporaryFolder export_dir;
  const TemporaryFolder elsewhere;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // listing reads the folder.
  std::ofstream(elsewhere.path() / "shared.css") << "body{}";
  std::ofstream(export_dir.path() / ".hidden") << "x";
  fs::create_directory_symlink(elsewhere.path(), export_dir.path() / "linked styles");
  const std::vector<SourceFile> files = list_export_folder(export_dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].key, "/.hidden");
  EXPECT_EQ(files[1].key, "/linked styles/shared.css");
}

// Table source and blob must not depend on the output path; only the assembler file may, as it
// names the blob by absolute path.
TEST(QuilloBundleTool, OutputDependsOnlyOnTheFolder) {
  const TemporaryFolder a;
  const TemporaryFolder b;
  ASSERT_EQ(run_tool({QUILLO_FIXTURE_DIR, a.path().string()}), 0);
  ASSERT_EQ(run_tool({QUILLO_FIXTURE_DIR, b.path().string()}), 0);
  EXPECT_EQ(slurp(a.path() / kTableSourceName), slurp(b.path() / kTableSourceName));
  EXPECT_EQ(slurp(a.path() / kBlobName), slurp(b.path() / kBlobName));

  // The assembler file names its blob by absolute path, marks the section and the stack.
  const std::string assembler = slurp(a.path() / kBlobAsmName);
  EXPECT_NE(assembler.find(".incbin \"" + (a.path() / kBlobName).string() + "\""), std::string::npos);
  EXPECT_NE(assembler.find(".section .rodata.quillo_bundle,\"a\""), std::string::npos);
  EXPECT_NE(assembler.find(".section .note.GNU-stack,\"\",@progbits"), std::string::npos);
}

// Backdating by an hour makes a rewrite visible even within the same clock tick as the first run;
// an identical rerun must leave all three times as set.
TEST(QuilloBundleTool, LeavesUnchangedFilesAlone) {
  const TemporaryFolder out;
  ASSERT_EQ(run_tool({QUILLO_FIXTURE_DIR, out.path().string()}), 0);
  const auto old_time = fs::last_write_time(out.path() / kTableSourceName) - std::chrono::hours(1);
  for (const auto name : {kTableSourceName, kBlobAsmName, kBlobName})
    fs::last_write_time(out.path() / name, old_time);
  ASSERT_EQ(run_tool({QUILLO_FIXTURE_DIR, out.path().string()}), 0);
  for (const auto name : {kTableSourceName, kBlobAsmName, kBlobName}) {
    EXPECT_EQ(fs::last_write_time(out.path() / name), old_time) << name;
  }
}

// Status 1 is a missing input folder, with no table written; 2 is zero or one argument; --empty in
// place of an input folder writes an empty layout and succeeds.
TEST(QuilloBundleTool, ReportsFailuresByExitStatus) {
  const TemporaryFolder out;
  EXPECT_EQ(run_tool({(out.path() / "missing").string(), (out.path() / "gen").string()}), 1);
  EXPECT_FALSE(fs::exists(out.path() / "gen" / kTableSourceName));
  EXPECT_EQ(run_tool({}), 2);
  EXPECT_EQ(run_tool({"only-one"}), 2);
  EXPECT_EQ(run_tool({"--empty", out.path().string()}), 0);
  EXPECT_NE(slurp(out.path() / kTableSourceName).find("kLayout{0, 0, 0, nullptr, nullptr}"),
            std::string::npos);
}

}  // namespace
}  // namespace quillo::bundle
