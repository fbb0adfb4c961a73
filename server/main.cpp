// quillo-server: the backend of Quillo Gestion. `quillo-server serve --http 127.0.0.1:8090 --dir ./data`.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

#include "app/app.hpp"
#include "http/http_server.hpp"
#include "install.hpp"
#include "media/media.hpp"
#include "realtime/realtime.hpp"
#include "records/records_api.hpp"

namespace {

// The split is at the last colon, so "[::1]:8090" gives host "::1" (brackets removed) and port
// 8090. ":8090" is refused because the colon is at 0, and a port that stoi cannot parse, or one
// outside 0..65535, is refused too.
bool split_host_port(const std::string& text, std::string& host, unsigned short& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  try {
    int p = std::stoi(text.substr(colon + 1));
    if (p < 0 || p > 65535) return false;
    port = static_cast<unsigned short>(p);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The address clients reach the server at, from the bound host and port ("[::1]" for IPv6 hosts).
std::string listening_url(const std::string& host, unsigned short port) {
  bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      "quillo-server: the Quillo Gestion backend (records, auth and realtime over HTTP, data in SQLite)"};
  // Exactly one subcommand must be given, and "serve" is the only one defined here, so running
  // with no arguments is a parse error.
  cli.require_subcommand(1);
  std::string http = "127.0.0.1:8090";
  std::string dir = "./data";
  std::string public_dir;
  std::string schema_file;
  int threads = 4;
  std::string app_url;
  std::string employee_domain;
  auto* serve = cli.add_subcommand("serve", "Start the web server and serve until SIGINT or SIGTERM");
  serve->add_option(
      "--http", http,
      "Address and port to listen on, HOST:PORT (default 127.0.0.1:8090; port 0 picks a free port, "
      "printed on the first line of output)");
  serve->add_option("--dir", dir,
                    "Data folder, created on first start: the database (data.db) and the token secret "
                    "(secret.key, mode 0600) (default ./data)");
  serve
      ->add_option(
          "--public", public_dir,
          "Folder to serve for every path outside /api/ (the interface's export folder, e.g. ui/out)")
      ->check(CLI::ExistingDirectory);
  serve
      ->add_option(
          "--schema", schema_file,
          "Schema file (collections, fields, indexes, access rules) to use instead of the built-in one")
      ->check(CLI::ExistingFile);
  serve->add_option("--app-url", app_url,
                    "Address of the interface used in the links of e-mails (password reset, verification) "
                    "(default http://HOST:PORT of --http)");
  serve->add_option("--employee-domain", employee_domain,
                    "Domain of the employees' synthetic sign-in addresses (employee+<digits>@DOMAIN); empty "
                    "accepts any domain");
  quillo::server::media::MediaOptions media_options;
  serve->add_option("--media-cloud-name", media_options.cloud_name,
                    "Cloud name of the image uploads (POST /api/media/v1_1/NAME/image/upload) (default "
                    "quillo-local)");
  serve->add_option("--media-upload-preset", media_options.upload_preset,
                    "Unsigned upload preset the image uploads must name (default quillo_unsigned)");
  serve->add_option("--media-url", media_options.public_url,
                    "Public address of this server used in the addresses of uploaded images (default "
                    "http://HOST:PORT it listens on)");
  serve->add_option("--threads", threads, "Number of I/O threads (default 4)")->check(CLI::Range(1, 64));
  // On a parse error or --help, the macro prints and returns from main with CLI11's exit code,
  // before anything is created.
  CLI11_PARSE(cli, argc, argv);

  using namespace quillo::server;
  try {
    ServeOptions options;
    // A malformed --http exits with 2, apart from the 1 used for failures during setup or serving.
    if (!split_host_port(http, options.host, options.port)) {
      std::cerr << "quillo-server: --http must be HOST:PORT, got \"" << http << "\"\n";
      return 2;
    }
    if (!public_dir.empty()) options.public_dir = std::filesystem::path(public_dir);
    options.threads = threads;

    // A --schema file replaces the built-in schema entirely. Anything Schema::parse throws is
    // caught below and ends the process with 1.
    Schema schema = Schema::builtin();
    if (!schema_file.empty()) {
      std::ifstream in(schema_file);
      std::ostringstream text;
      text << in.rdbuf();
      schema = Schema::parse(text.str());
    }
    App app(std::move(schema), dir);
    register_records_routes(app);
    // Before realtime: it replaces the access policy and the authenticate hook that realtime relies on.
    auth::AuthOptions auth_options;
    auth_options.app_url = app_url.empty() ? "http://" + http : app_url;
    auth_options.employee_domain = employee_domain;
    auth::install_auth(app, auth_options);
    // `images` must stay alive while serving, because the listening callback writes its public URL
    // through it.
    auto images = media::install_media(app, media_options);  // the image store, <data>/media
    auto live = realtime::install_realtime(app);  // kept until serving ended: it stops the fan-out thread
    // serve blocks until SIGINT or SIGTERM. The callback runs once the socket listens, so with
    // --http HOST:0 it sees the actual port. It fills in the image URL only when --media-url was
    // left empty.
    quillo::server::serve(app, options, [&](unsigned short port) {
      if (media_options.public_url.empty()) images->set_public_url(listening_url(options.host, port));
      std::cout << "quillo-server listening on http://" << options.host << ":" << port << std::endl;
    });
    std::cout << "quillo-server stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "quillo-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
