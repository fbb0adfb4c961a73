// Unit tests of the strict multipart/form-data parser and of the image signature check used by the upload
// route: well-formed bodies give their parts, every malformed one throws MultipartError (never a crash).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media.hpp"
#include "media/multipart.hpp"

namespace quillo::server::media {
namespace {

// With boundary XyZ, each delimiter in a body reads "--XyZ", and the closing one adds "--".
const std::string kType = "multipart/form-data; boundary=XyZ";

// parts lists the expected parts in body order. Each initializer gives name, filename, content
// type and body, the four fields compared below.
struct Good {
  const char* what;
  std::string content_type;
  std::string body;
  std::vector<MultipartPart> parts;
};

TEST(Multipart, WellFormedBodies) {
  // The explicit length keeps the embedded NUL. The bytes end with CRLF followed by "--Xy", a
  // prefix of the delimiter, so the parser must end a part only at a full "\r\n--XyZ".
  const std::string binary("\x89PNG\r\n\x1a\n\0\r\n--Xy", 16);
  // The expected values show the parser's normal forms: a part without Content-Type gets "", the
  // type "Image/PNG" is lowercased, filename="" is kept apart from an absent filename, and
  // unquoted parameter values such as name=x are accepted.
  const std::vector<Good> cases = {
      {"one field",
       kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n--XyZ--\r\n",
       {{"a", std::nullopt, "", "value"}}},
      {"no final CRLF",
       kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--XyZ--",
       {{"a", std::nullopt, "", "v"}}},
      {"empty value",
       kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n--XyZ--\r\n",
       {{"a", std::nullopt, "", ""}}},
      {"file and field, binary bytes that look like a delimiter start",
       kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.png\"\r\nContent-Type: "
       "Image/PNG\r\n\r\n" +
           binary +
           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"upload_preset\"\r\n\r\npre\r\n--XyZ--\r\n",
       {{"file", "p.png", "image/png", binary}, {"upload_preset", std::nullopt, "", "pre"}}},
      {"quoted boundary, case-insensitive type and header names",
       "Multipart/Form-Data; charset=utf-8; boundary=\"a b'c\"",
       "--a b'c\r\ncontent-disposition: FORM-DATA; name=x\r\n\r\n1\r\n--a b'c--\r\n",
       {{"x", std::nullopt, "", "1"}}},
      {"escaped quote in a file name, empty file name",
       kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\\\"b.png\"\r\n\r\n1\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=\"g\"; filename=\"\"\r\n\r\n\r\n--XyZ--\r\n",
       {{"f", "a\"b.png", "", "1"}, {"g", "", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MultipartPart> parts;
    // The assignment sits inside ASSERT_NO_THROW, so an unexpected throw stops this case before
    // the size comparison runs.
    ASSERT_NO_THROW(parts = parse_multipart(c.content_type, c.body));
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, c.parts[i].name);
      EXPECT_EQ(parts[i].filename, c.parts[i].filename);
      EXPECT_EQ(parts[i].content_type, c.parts[i].content_type);
      EXPECT_EQ(parts[i].body, c.parts[i].body);
    }
  }
}

struct Bad {
  const char* what;
  std::string content_type;
  std::string body;
};

// Gives one part with its opening delimiter and trailing CRLF but no closing delimiter. Callers
// append "--XyZ--\r\n" to make a complete body.
std::string field(const std::string& name, const std::string& value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

TEST(Multipart, MalformedBodiesAreRejected) {
  std::string many;
  // Seventeen fields, one more than the parser accepts as a body's part count.
  for (int i = 0; i < 17; ++i) many += field("f" + std::to_string(i), "v");
  many += "--XyZ--\r\n";
  std::string headers = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n";
  // Content-Disposition plus eight X-Extra lines makes nine header lines in one part.
  for (int i = 0; i < 8; ++i) headers += "X-Extra: 1\r\n";
  headers += "\r\nv\r\n--XyZ--\r\n";
  // One header line of over 5000 bytes, with the header count itself well within bounds.
  const std::string big_header =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Big: " + std::string(5000, 'a') +
      "\r\n\r\nv\r\n--XyZ--\r\n";
  // A well-formed single-part body, reused where the content type alone must cause the rejection.
  const std::string ok = field("a", "v") + "--XyZ--\r\n";
  const std::vector<Bad> cases = {
      {"JSON type", "application/json", ok},
      {"urlencoded type", "application/x-www-form-urlencoded", "a=1"},
      {"no boundary", "multipart/form-data", ok},
      {"empty boundary", "multipart/form-data; boundary=", ok},
      {"boundary too long", "multipart/form-data; boundary=" + std::string(71, 'b'), ok},
      {"boundary with a bad character", "multipart/form-data; boundary=a;b", ok},
      {"unterminated quoted boundary", "multipart/form-data; boundary=\"XyZ", ok},
      {"empty body", kType, ""},
      {"other boundary", kType,
       "--Other\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--Other--"},
      {"preamble", kType, "hello\r\n" + ok},
      {"no closing delimiter", kType, field("a", "v")},
      {"cut in the part body", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nval"},
      {"cut in the headers", kType, "--XyZ\r\nContent-Disposition: form-da"},
      {"only the opening delimiter", kType, "--XyZ"},
      {"junk after a delimiter", kType, "--XyZjunk\r\n" + ok},
      {"data after the closing delimiter", kType, ok + "trailing"},
      {"no headers", kType, "--XyZ\r\n\r\nv\r\n--XyZ--\r\n"},
      {"no Content-Disposition", kType, "--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--\r\n"},
      {"disposition not form-data", kType,
       "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--XyZ--\r\n"},
      {"no name", kType, "--XyZ\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nv\r\n--XyZ--\r\n"},
      {"empty name", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nv\r\n--XyZ--\r\n"},
      {"unterminated quoted name", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--XyZ--\r\n"},
      {"parameter without =", kType, "--XyZ\r\nContent-Disposition: form-data; name\r\n\r\nv\r\n--XyZ--\r\n"},
      {"repeated name parameter", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nv\r\n--XyZ--\r\n"},
      {"two Content-Disposition headers", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; "
       "name=b\r\n\r\nv\r\n"
       "--XyZ--\r\n"},
      {"header line without colon", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\nbroken\r\n\r\nv\r\n--XyZ--\r\n"},
      {"space in a header name", kType,
       "--XyZ\r\nContent Disposition: form-data; name=a\r\n\r\nv\r\n--XyZ--\r\n"},
      {"too many parts", kType, many},
      {"too many headers in a part", kType, headers},
      {"part headers too large", kType, big_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Any other exception type, or none, fails the case, so a malformed body must surface as
    // MultipartError specifically.
    EXPECT_THROW(parse_multipart(c.content_type, c.body), MultipartError);
  }
}

TEST(Multipart, EveryTruncationOfAWellFormedBodyIsRejectedOrParsed) {
  // Cutting a valid body anywhere must never crash; only the complete body (with or without its final CRLF)
  // parses.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
      "Content-Type: image/png\r\n\r\nbytes\r\n--XyZ\r\nContent-Disposition: form-data; "
      "name=\"upload_preset\"\r\n\r\np\r\n--XyZ--\r\n";
  // Tries every prefix length from 0 to size minus 3. The prefix of length size minus 2 drops only
  // the final CRLF and is valid, as the "no final CRLF" case shows, while the prefix of length
  // size minus 1 is not tried.
  for (std::size_t n = 0; n < body.size() - 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(parse_multipart(kType, body.substr(0, n)), MultipartError);
  }
}

struct Sniff {
  const char* what;
  std::string bytes;
  // A nullopt ext means the bytes are not a recognized image. A nullopt width or height means the
  // kind is recognized but its size is not read.
  std::optional<std::string> ext;
  std::optional<int> width;
  std::optional<int> height;
};

TEST(ImageSignature, KindsAndSizes) {
  // The lengths are given explicitly because the byte strings contain NULs. The expected
  // dimensions for each kind are listed in the cases below.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x02\x08\x06\0\0\0", 29);
  const std::string gif("GIF89a\x05\0\x07\0\x80\0\0", 13);
  // SOI, an APP0 segment of length 4, then SOF0 with height 9 and width 10.
  const std::string jpeg("\xFF\xD8\xFF\xE0\0\x04\0\0\xFF\xC0\0\x11\x08\0\x09\0\x0a\x03", 18);
  // WebP is recognized by kind only, and its case expects no width or height.
  const std::string webp("RIFF\x1a\0\0\0WEBPVP8L\x0d\0\0\0", 20);
  const std::vector<Sniff> cases = {
      {"PNG", png, "png", 3, 2},
      {"GIF", gif, "gif", 5, 7},
      {"JPEG", jpeg, "jpg", 10, 9},
      {"JPEG without a frame header", std::string("\xFF\xD8\xFF\xE0\0\x02", 6), "jpg", std::nullopt,
       std::nullopt},
      {"WebP", webp, "webp", std::nullopt, std::nullopt},
      {"text", "hello, this is not an image at all", std::nullopt, std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt, std::nullopt},
      {"PNG signature cut short", std::string("\x89PNG\r\n", 6), std::nullopt, std::nullopt, std::nullopt},
      {"RIFF that is not WebP", std::string("RIFF\x1a\0\0\0WAVEfmt ", 16), std::nullopt, std::nullopt,
       std::nullopt},
      {"SVG text", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto kind = sniff_image(c.bytes);
    // Recognition is checked first, so *c.ext is only dereferenced for a kind that was found.
    ASSERT_EQ(kind.has_value(), c.ext.has_value());
    if (!kind) continue;
    EXPECT_EQ(kind->ext, *c.ext);
    EXPECT_EQ(kind->width, c.width);
    EXPECT_EQ(kind->height, c.height);
  }
}

}  // namespace
}  // namespace quillo::server::media
