// The image upload and file routes (see media.hpp).
#include "media/media.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "media/multipart.hpp"
#include "quillo/auth/random.hpp"

namespace quillo::server::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// file_content_type relies on this length: a stored name is exactly 24 alphanumerics, then ".",
// then the extension.
constexpr std::size_t kIdLength = 24;

// Upload and file routes answer errors as {"error":{"message":...}} instead of the protocol's
// Response::error shape.
Response error(int status, std::string_view message) {
  return Response::json(json{{"error", {{"message", std::string(message)}}}}, status);
}

// The caller must have checked that bytes at..at+3 exist; PNG sniffing guarantees this with its
// 24-byte minimum.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
unsigned le16(std::string_view b, std::size_t at) {
  return unsigned(std::uint8_t(b[at])) | (unsigned(std::uint8_t(b[at + 1])) << 8);
}
unsigned be16(std::string_view b, std::size_t at) {
  return (unsigned(std::uint8_t(b[at])) << 8) | unsigned(std::uint8_t(b[at + 1]));
}

// The frame size of a JPEG from its first start-of-frame marker; nothing when the markers run out.
void jpeg_size(std::string_view b, ImageKind& kind) {
  // Scanning starts at 2 to step over the FF D8 start-of-image marker that sniff_image has already
  // checked.
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (std::uint8_t(b[i]) != 0xFF) return;
    std::uint8_t marker = std::uint8_t(b[i + 1]);
    // A run of FF bytes is fill before a marker, so only one byte is skipped.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // Standalone markers (SOI, RST0..RST7, TEM) carry no length field, so only their two marker
    // bytes are skipped.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    // The length counts its own two bytes, so the next marker is at i + 2 + length; a value below
    // 2 cannot be valid and ends the scan.
    unsigned length = be16(b, i + 2);
    if (length < 2) return;
    // C4, C8 and CC fall inside C0..CF but are not frame headers, so they are excluded.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // After the marker come length (2), precision (1), height (2) and width (2), so height is at
      // i+5 and width at i+7; the last byte read is i+8.
      if (i + 9 > b.size()) return;
      kind.height = int(be16(b, i + 5));
      kind.width = int(be16(b, i + 7));
      return;
    }
    i += 2 + length;
  }
}

// One instance is shared by the MediaService and every route lambda through shared_ptr, so it
// lives as long as any of them.
struct Settings {
  MediaOptions options;
  fs::path dir;
  std::mutex mutex;  // guards options.public_url
};

class Service : public MediaService {
 public:
  explicit Service(std::shared_ptr<Settings> s) : s_(std::move(s)) {}
  // Trailing slashes are removed so that upload's base + prefix + "/" + name never produces "//".
  void set_public_url(std::string url) override {
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::lock_guard lock(s_->mutex);
    s_->options.public_url = std::move(url);
  }

 private:
  std::shared_ptr<Settings> s_;
};

// Accepts only names this store makes itself: kIdLength alphanumerics, ".", a known extension.
std::optional<std::string> file_content_type(std::string_view name) {
  // The first "." must sit exactly at index 24. So "x.png" is refused, and so is "<24
  // chars>.png.part", because its extension "png.part" is unknown; unfinished uploads can never be
  // served.
  auto dot = name.find('.');
  if (dot != kIdLength) return std::nullopt;
  for (std::size_t i = 0; i < dot; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

Response upload(Settings& s, const Request& req, const std::string& prefix) {
  if (req.params.at("cloudName") != s.options.cloud_name) return error(404, "Unknown cloud name");
  // This check runs before parsing and allows 64 KiB on top of max_bytes for the multipart framing
  // and other fields; the file part itself is held to max_bytes below.
  if (req.body.size() > s.options.max_bytes + 64 * 1024)
    return error(413, "File size too large. Maximum is " + std::to_string(s.options.max_bytes) + " bytes");
  std::vector<MultipartPart> parts;
  try {
    parts = parse_multipart(req.header("content-type"), req.body);
  } catch (const MultipartError& e) {
    return error(400, std::string("Invalid multipart body: ") + e.what());
  }
  const MultipartPart* file = nullptr;
  const MultipartPart* preset = nullptr;
  // When a field name repeats, only its first part is used.
  for (const auto& p : parts) {
    if (p.name == "file" && !file) file = &p;
    if (p.name == "upload_preset" && !preset) preset = &p;
  }
  if (!preset || preset->body.empty())
    return error(400, "Upload preset must be specified when using unsigned upload");
  if (preset->body != s.options.upload_preset) return error(400, "Upload preset not found");
  if (!file) return error(400, "Missing required parameter - file");
  if (file->body.size() > s.options.max_bytes)
    return error(413, "File size too large. Maximum is " + std::to_string(s.options.max_bytes) + " bytes");
  auto kind = sniff_image(file->body);
  if (!kind) return error(400, "Invalid image file");

  // The image is written under "<name>.part" and then renamed, so the final name appears only once
  // the bytes are complete. Any failure removes the temporary file.
  const std::string id = auth::random_alphanumeric(kIdLength);
  const std::string name = id + "." + kind->ext;
  const fs::path target = s.dir / name;
  const fs::path temp = s.dir / (name + ".part");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(file->body.data(), static_cast<std::streamsize>(file->body.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return error(500, "Could not store the image");
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return error(500, "Could not store the image");
  }

  // public_url is copied under the lock, because set_public_url can replace it from the listening
  // callback.
  std::string base;
  {
    std::lock_guard lock(s.mutex);
    base = s.options.public_url;
  }
  const std::string address = base + prefix + "/" + name;
  // Directory and extension are removed, e.g. "C:\\pics\\cat.photo.png" becomes "cat.photo"; with
  // no filename the result is "".
  std::string original = file->filename.value_or("");
  if (auto slash = original.find_last_of("/\\"); slash != std::string::npos) original.erase(0, slash + 1);
  if (auto dot = original.rfind('.'); dot != std::string::npos) original.erase(dot);
  json answer = {{"asset_id", id},
                 {"public_id", id},
                 {"version", 1},
                 {"format", kind->ext == "jpg" ? "jpg" : kind->ext},
                 {"resource_type", "image"},
                 {"type", "upload"},
                 {"bytes", file->body.size()},
                 {"url", address},
                 {"secure_url", address},
                 {"original_filename", original}};
  // Width and height are set only when sniffing read them; WebP never has them, and a JPEG without
  // a frame header has none either.
  if (kind->width) answer["width"] = *kind->width;
  if (kind->height) answer["height"] = *kind->height;
  return Response::json(answer);
}

// The name is validated before it is joined to the directory, so it can hold no path separators or
// "..".
Response serve_file(const Settings& s, const Request& req) {
  const std::string& name = req.params.at("file");
  auto type = file_content_type(name);
  if (!type) return error(404, "Not found");
  std::ifstream in(s.dir / name, std::ios::binary);
  if (!in) return error(404, "Not found");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  Response r;
  r.content_type = *type;
  r.body = std::move(bytes).str();
  // Stored images never change under their random name.
  r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace

// PNG needs 24 bytes (8-byte signature, 4-byte length, "IHDR" at 12, then big-endian width at 16
// and height at 20). GIF takes its little-endian screen size from offsets 6 and 8. WebP matches
// any "VP8" chunk at 12, and its size is not read.
std::optional<ImageKind> sniff_image(std::string_view b) {
  ImageKind kind;
  if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    kind = {"png", "image/png", std::nullopt, std::nullopt};
    if (b.substr(12, 4) == "IHDR") {
      kind.width = int(be32(b, 16));
      kind.height = int(be32(b, 20));
    }
    return kind;
  }
  if (b.size() >= 4 && b.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) {
    kind = {"jpg", "image/jpeg", std::nullopt, std::nullopt};
    jpeg_size(b, kind);
    return kind;
  }
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    kind = {"gif", "image/gif", int(le16(b, 6)), int(le16(b, 8))};
    return kind;
  }
  if (b.size() >= 16 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP" && b.substr(12, 3) == "VP8") {
    return ImageKind{"webp", "image/webp", std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

std::shared_ptr<MediaService> install_media(App& app, MediaOptions options) {
  auto s = std::make_shared<Settings>();
  s->dir = app.data_dir() / "media";
  // The media folder is created on first use, and its permissions are replaced with owner-only
  // access.
  fs::create_directories(s->dir);
  fs::permissions(s->dir, fs::perms::owner_all, fs::perm_options::replace);
  s->options = std::move(options);
  auto service = std::make_shared<Service>(s);
  // The option goes through set_public_url so its trailing slashes are removed as well.
  service->set_public_url(s->options.public_url);

  // Each prefix registers two routes. "/api/media" gives POST
  // /api/media/v1_1/{cloudName}/image/upload and GET /api/media/{file}. "" gives POST
  // /v1_1/{cloudName}/image/upload and GET /media/{file}. Uploaded addresses point at the files
  // route of the same prefix.
  for (const std::string prefix : {"/api/media", ""}) {
    const std::string files = prefix.empty() ? "/media" : prefix;
    app.router().add("POST", prefix + "/v1_1/{cloudName}/image/upload",
                     [s, files](Request& req) -> asio::awaitable<Response> {
                       Response r;
                       try {
                         // Exceptions thrown inside upload, such as a failed params.at or random
                         // generation, become 500 "Upload failed" here instead of reaching the
                         // router's generic 400.
                         r = upload(*s, req, files);
                       } catch (const std::exception&) {
                         r = error(500, "Upload failed");
                       }
                       co_return r;
                     });
    app.router().add("GET", files + "/{file}",
                     [s](Request& req) -> asio::awaitable<Response> { co_return serve_file(*s, req); });
  }
  return service;
}

}  // namespace quillo::server::media
