// The image store: uploads in the image-hosting service's form (POST .../v1_1/{cloudName}/image/upload with a
// multipart `file` and `upload_preset`) kept under <data>/media/<random id>.<ext> and served back at the
// address the answer's `secure_url` gives. Only image bytes (PNG, JPEG, GIF, WebP, recognised by their
// signature) up to a size limit are accepted, and only for the configured cloud name and unsigned preset.
//
// Routes: the upload and the files are served under /api/media/ ("/api/media/v1_1/{cloudName}/image/upload",
// "/api/media/{file}"), so the interface's image API base address is the server's address followed by
// "/api/media". The same routes are also registered at the root ("/v1_1/...", "/media/{file}") for when the
// HTTP server hands paths outside /api/ to the router.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::server {
class App;
}

namespace quillo::server::media {

struct MediaOptions {
  std::string cloud_name = "quillo-local";
  std::string upload_preset = "quillo_unsigned";
  std::size_t max_bytes = 10 * 1024 * 1024;
  // The server's public address ("http://127.0.0.1:8090"), without a trailing "/"; may be set after
  // listening.
  std::string public_url;
};

// What the signature says an image is: its extension, content type and size in pixels when readable.
struct ImageKind {
  std::string ext;
  std::string content_type;
  std::optional<int> width;
  std::optional<int> height;
};
std::optional<ImageKind> sniff_image(std::string_view bytes);

class MediaService {
 public:
  virtual ~MediaService() = default;
  // Sets the public address used in `secure_url` (e.g. once the bound port is known).
  virtual void set_public_url(std::string url) = 0;
};

// Registers the routes on the app's router and creates <data>/media.
std::shared_ptr<MediaService> install_media(App& app, MediaOptions options);

}  // namespace quillo::server::media
