// The strict multipart/form-data parser (see multipart.hpp).
#include "media/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace quillo::server::media {
namespace {

// Lower-cases byte by byte, passing each char through unsigned char so bytes above 127 reach
// std::tolower as valid values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Strips only spaces and tabs. Callers have already split header lines at CRLF, so no CR or LF is
// left to trim.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits `value` into the leading token and its `; key=value` parameters (quoted values unescaped). Throws on
// an unterminated quote or a parameter without "=".
struct Params {
  std::string token;
  std::vector<std::pair<std::string, std::string>> params;
  // Does a linear search and returns a pointer to the value, or null when the key is absent.
  // parse_params stores keys lower-cased, so callers must ask with lower-case keys.
  const std::string* find(std::string_view key) const {
    for (const auto& [k, v] : params)
      if (k == key) return &v;
    return nullptr;
  }
};

// Example: `Form-Data; name="file"; Filename="a.png"` gives token "form-data" and params
// name=file, filename=a.png. The token and parameter names are lower-cased; values keep their
// case.
Params parse_params(std::string_view value) {
  Params out;
  std::size_t i = value.find(';');
  out.token = lower(trim(value.substr(0, i)));
  // i becomes npos once the unquoted branch finds no further ';', which ends the loop.
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    // A trailing ';' with nothing after it is accepted, so "a;" yields token "a" and no params.
    if (i >= value.size()) break;
    std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) throw MultipartError("malformed header parameter");
    std::string key = lower(trim(value.substr(i, eq - i)));
    if (key.empty()) throw MultipartError("malformed header parameter");
    i = eq + 1;
    std::string val;
    // Inside quotes a backslash copies the next byte literally, so `"a\"b"` gives a"b. A backslash
    // as the very last byte is copied as text, and the missing closing quote then throws.
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        if (c == '\\' && i < value.size()) {
          val += value[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          val += c;
        }
      }
      if (!closed) throw MultipartError("unterminated quoted parameter");
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      // Only blanks may sit between the closing quote and the next ';' or the end, so `"a"b`
      // throws.
      if (i < value.size() && value[i] != ';') throw MultipartError("malformed header parameter");
    } else {
      std::size_t end = value.find(';', i);
      // An unquoted value runs to the next ';' and is trimmed. It may be empty: "name=" stores "".
      val = std::string(trim(value.substr(i, end == std::string_view::npos ? end : end - i)));
      i = end;
    }
    // Duplicates are compared after lower-casing, so "Name" and "name" collide and throw.
    for (const auto& [k, v] : out.params)
      if (k == key) throw MultipartError("repeated header parameter");
    out.params.emplace_back(std::move(key), std::move(val));
  }
  return out;
}

bool boundary_char(char c) {
  // RFC 2046 bchars: DIGIT / ALPHA / "'" / "(" / ")" / "+" / "_" / "," / "-" / "." / "/" / ":" / "=" / "?" /
  // SP
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

// Example: "multipart/form-data; boundary=XyZ" returns "XyZ". The type match ignores case because
// the token is lower-cased, but the boundary keeps its case.
std::string multipart_boundary(std::string_view content_type) {
  Params p = parse_params(content_type);
  if (p.token != "multipart/form-data") throw MultipartError("not a multipart/form-data body");
  const std::string* b = p.find("boundary");
  // The boundary may contain spaces but may not end in one, and its length must be 1 to 70.
  if (!b || b->empty() || b->size() > 70) throw MultipartError("missing or invalid boundary");
  if (!std::all_of(b->begin(), b->end(), boundary_char) || b->back() == ' ')
    throw MultipartError("missing or invalid boundary");
  return *b;
}

std::vector<MultipartPart> parse_multipart(std::string_view content_type, std::string_view body,
                                           const MultipartLimits& limits) {
  // The CRLF before each later boundary belongs to the delimiter, not to the part, so the part
  // text "abc\r\n--B" yields the body "abc".
  const std::string boundary = multipart_boundary(content_type);
  const std::string dash = "--" + boundary;
  const std::string delimiter = "\r\n" + dash;

  // The body starts with the first delimiter (no preamble: the clients this route serves send none).
  if (body.substr(0, dash.size()) != dash) throw MultipartError("body does not start with the boundary");
  // pos sits just past the opening boundary, where every later delimiter leaves it too.
  std::size_t pos = dash.size();
  std::vector<MultipartPart> parts;
  for (;;) {
    // After a delimiter: "--" closes the body, CRLF opens a part.
    if (body.substr(pos, 2) == "--") {
      pos += 2;
      std::string_view rest = body.substr(pos);
      // Only an optional final CRLF may follow (the epilogue carries nothing for form data).
      if (!rest.empty() && rest != "\r\n") throw MultipartError("data after the closing boundary");
      break;
    }
    // Any other byte after a boundary, as in "--Babc", throws here.
    if (body.substr(pos, 2) != "\r\n") throw MultipartError("malformed boundary line");
    pos += 2;
    // Checked before each part is read, so with max_parts 16 the seventeenth part throws.
    if (parts.size() >= limits.max_parts) throw MultipartError("too many parts");

    std::size_t header_end = body.find("\r\n\r\n", pos);
    // A part with no header at all starts with the blank line straight away.
    if (body.substr(pos, 2) == "\r\n") throw MultipartError("part without headers");
    if (header_end == std::string_view::npos) throw MultipartError("unterminated part headers");
    // Only the header lines are counted, not the blank line's four bytes.
    if (header_end - pos > limits.max_header_bytes) throw MultipartError("part headers too large");
    std::string_view headers = body.substr(pos, header_end - pos);
    // pos now points at the first body byte, past the CRLFCRLF.
    pos = header_end + 4;

    MultipartPart part;
    bool disposition = false;
    std::size_t count = 0;
    std::size_t start = 0;
    // After the last line start becomes size+1, so `<=` lets a final line without a trailing CRLF
    // be read exactly once.
    while (start <= headers.size()) {
      std::size_t end = headers.find("\r\n", start);
      std::string_view line = headers.substr(start, end == std::string_view::npos ? end : end - start);
      start = end == std::string_view::npos ? headers.size() + 1 : end + 2;
      // Every line counts, the last one included: with the default of 8, a ninth line throws.
      if (++count > limits.max_headers) throw MultipartError("too many part headers");
      std::size_t colon = line.find(':');
      // An empty name (":value") or a line with no colon throws.
      if (colon == std::string_view::npos || colon == 0) throw MultipartError("malformed part header");
      std::string name = lower(line.substr(0, colon));
      // Whitespace inside the name, as in "Content-Type :", is rejected rather than trimmed.
      if (name.find_first_of(" \t") != std::string::npos) throw MultipartError("malformed part header");
      std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        if (disposition) throw MultipartError("repeated Content-Disposition");
        disposition = true;
        Params p = parse_params(value);
        if (p.token != "form-data") throw MultipartError("part is not form-data");
        const std::string* n = p.find("name");
        if (!n || n->empty()) throw MultipartError("part without a name");
        part.name = *n;
        // A present but empty filename still sets the optional, to "".
        if (const std::string* f = p.find("filename")) part.filename = *f;
      } else if (name == "content-type") {
        // The whole value is lower-cased, parameters included.
        part.content_type = lower(value);
      }
      // Other headers (Content-Transfer-Encoding and the like) are ignored: form data sends bytes as they
      // are.
    }
    if (!disposition) throw MultipartError("part without Content-Disposition");

    // The body runs to the next CRLF plus boundary. pos then moves past that delimiter so the loop
    // can check for "--" or CRLF.
    std::size_t next = body.find(delimiter, pos);
    if (next == std::string_view::npos) throw MultipartError("unterminated part");
    part.body = std::string(body.substr(pos, next - pos));
    parts.push_back(std::move(part));
    pos = next + delimiter.size();
  }
  return parts;
}

}  // namespace quillo::server::media
