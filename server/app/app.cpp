// App construction, the data folder, per-thread readers and the awaitable write.
#include "app/app.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <quillo/auth/secret.hpp>

#include "records/table.hpp"

namespace quillo::server {
namespace {

std::atomic<std::uint64_t> g_instances{0};

struct ThreadReader {
  std::uint64_t owner = 0;
  std::unique_ptr<Db> db;
};
thread_local ThreadReader t_reader;

}  // namespace

App::App(Schema schema, std::filesystem::path data_dir)
    : schema_(std::move(schema)), data_dir_(std::move(data_dir)), instance_(++g_instances) {
  std::error_code ec;
  if (!std::filesystem::exists(data_dir_)) {
    std::filesystem::create_directories(data_dir_);
    std::filesystem::permissions(data_dir_, std::filesystem::perms::owner_all, ec);
  }
  secret_ = quillo::auth::load_or_create_secret(data_dir_);
  writer_ =
      std::make_unique<Writer>(database_path().string(), [this](Db& db) { ensure_tables(db, schema_); });
  policy_ = std::make_unique<RulePolicy>();
  router_.add("GET", "/api/health", [](Request&) -> asio::awaitable<Response> {
    Response r;
    r.body = R"({"message":"API is healthy.","code":200,"data":{}})";
    co_return r;
  });
}

App::~App() {
  shutdown();
}

void App::shutdown() {
  if (writer_) writer_->stop();
}

Db& App::reader() {
  if (t_reader.owner != instance_ || !t_reader.db) {
    t_reader.db.reset();
    t_reader.db = std::make_unique<Db>(database_path().string(), true);
    t_reader.owner = instance_;
  }
  return *t_reader.db;
}

asio::awaitable<void> App::write(Writer::Job job, std::function<void()> after_commit) {
  // Not a coroutine itself: the initiation gets its own copies of the job, so nothing refers to this frame.
  Writer* w = writer_.get();
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [w](auto handler, Writer::Job job, std::function<void()> after) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        w->submit(std::move(job), [h, after = std::move(after)](std::exception_ptr e) {
          if (!e && after) {
            try {
              after();
            } catch (const std::exception& ex) {
              std::cerr << "quillo-server: after-commit listener failed: " << ex.what() << "\n";
            }
          }
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, e]() mutable { std::move (*h)(e); });
        });
      },
      asio::use_awaitable, std::move(job), std::move(after_commit));
}

Auth App::resolve_auth(std::string_view authorization) const {
  std::string_view token = authorization;
  if (token.size() > 7) {
    std::string prefix(token.substr(0, 7));
    for (auto& ch : prefix) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (prefix == "bearer ") token.remove_prefix(7);
  }
  if (token.empty() || !authenticate) return {};
  try {
    return authenticate(token);
  } catch (const std::exception&) {
    return {};  // a token that cannot be checked makes a guest, never an error
  }
}

}  // namespace quillo::server
