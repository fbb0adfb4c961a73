// The HTTP/1.1 server (Boost.Beast on C++20 coroutines): keep-alive, body and header limits, CORS for the
// interface's origins, the App's routes under /api/, and the interface's export folder for every other path.
// The only translation unit that includes Beast.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillo::server {

class App;

struct ServeOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8090;  // 0: any free port
  std::optional<std::filesystem::path> public_dir;
  std::size_t body_limit = 32 * 1024 * 1024;
  int threads = 4;  // I/O threads; reads run on them, writes on the App's writer
};

// Serves until SIGINT or SIGTERM, then stops accepting, lets in-flight requests finish briefly and returns.
// `on_listening` is called with the bound port once the socket listens.
void serve(App& app, const ServeOptions& options, const std::function<void(unsigned short)>& on_listening);

}  // namespace quillo::server
