// The stream's lifetime rules against a real server in this process (short timeouts, which the command line
// does not offer): a stream that sends nothing for the idle timeout is closed and its client forgotten, and
// so is every stream at its maximum lifetime, however busy.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "app/app.hpp"
#include "http/http_server.hpp"
#include "realtime/realtime.hpp"
#include "records/records_api.hpp"

namespace quillo::server::realtime {
namespace {

namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

class Server {
 public:
  explicit Server(Options options) {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("quillo-realtime-stream-" + std::to_string(rd()));
    app_ = std::make_unique<App>(Schema::builtin(), dir_);
    register_records_routes(*app_);
    live_ = std::make_unique<Handle>(install_realtime(*app_, options));
    std::promise<unsigned short> port;
    thread_ = std::thread([this, &port] {
      ServeOptions o;
      o.port = 0;
      o.threads = 2;
      serve(*app_, o, [&port](unsigned short p) { port.set_value(p); });
    });
    port_ = port.get_future().get();
  }
  ~Server() {
    std::raise(SIGTERM);  // the server's signal set ends serve()
    thread_.join();
    live_.reset();
    app_.reset();
    fs::remove_all(dir_);
  }
  unsigned short port() const { return port_; }
  Hub& hub() { return live_->hub(); }

 private:
  fs::path dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Handle> live_;
  std::thread thread_;
  unsigned short port_ = 0;
};

// Sends one request and returns everything the server sends until it closes the connection.
std::string round_trip(unsigned short port, const std::string& request) {
  boost::asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  boost::asio::write(s, boost::asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::dynamic_buffer(out), ec);  // until end of stream
  return out;
}

std::string post(unsigned short port, const std::string& body) {
  return round_trip(port,
                    "POST /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Connection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string client_id_of(const std::string& stream) {
  auto pos = stream.find("\r\n\r\nid:");
  if (pos == std::string::npos) return {};
  return stream.substr(pos + 7, 40);
}

void wait_until_no_client(Hub& hub) {
  while (hub.client_count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

const std::string kOpen =
    "GET /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";

TEST(RealtimeStream, AnIdleStreamIsClosedAfterPbConnectAndItsClientForgotten) {
  Options o;
  o.idle_timeout = std::chrono::milliseconds(300);
  Server server(o);
  const std::string stream = round_trip(server.port(), kOpen);  // returns once the server closed the stream
  ASSERT_EQ(stream.rfind("HTTP/1.1 200", 0), 0u) << stream;
  const std::string id = client_id_of(stream);
  ASSERT_EQ(id.size(), 40u);
  const std::string body = stream.substr(stream.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "id:" + id + "\nevent:PB_CONNECT\ndata:{\"clientId\":\"" + id + "\"}\n\n");
  wait_until_no_client(server.hub());
  EXPECT_NE(post(server.port(), "{\"clientId\":\"" + id + "\",\"subscriptions\":[]}").find("404 Not Found"),
            std::string::npos);
}

TEST(RealtimeStream, EveryStreamEndsAtItsMaximumLifetime) {
  Options o;
  o.idle_timeout = std::chrono::hours(1);
  o.max_lifetime = std::chrono::milliseconds(300);
  Server server(o);
  const std::string stream = round_trip(server.port(), kOpen);
  EXPECT_NE(stream.find("event:PB_CONNECT"), std::string::npos);
  wait_until_no_client(server.hub());
}

}  // namespace
}  // namespace quillo::server::realtime
