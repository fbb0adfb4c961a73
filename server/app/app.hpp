// The server's parts wired together: schema, data folder (database, token secret), the single writer,
// per-thread read connections, the router, the access policy, the change feed and the authentication hook.
// main.cpp makes one App, lets each part register its routes, then serves it with http_server.
//
// Seams for the other parts:
// - authenticate: set `App::authenticate` to turn a token into the caller's Auth (the auth module verifies
// the
//   signature and expiry and loads the user). Unset, or when it returns a guest, the caller is a guest. It
//   runs on an I/O thread before routing, with the raw token ("Bearer " already stripped).
// - policy: `set_policy` replaces the default RulePolicy (records/access.hpp).
// - routes: `router().add(...)`; writes go through `write()` so they share the writer's group commit.
// - feed: `feed().subscribe(...)` for every committed change (records/change_feed.hpp).
// - secret(): the random token secret from the data folder (never print or log it).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "http/router.hpp"
#include "records/access.hpp"
#include "records/change_feed.hpp"
#include "schema/schema.hpp"
#include "store/writer.hpp"

namespace quillo::server {

class App {
 public:
  // Creates the data folder (mode 0700) with the database and the token secret `secret.key` (quillo_auth) on
  // first start. Also serves GET /api/health.
  App(Schema schema, std::filesystem::path data_dir);
  ~App();

  const Schema& schema() const { return schema_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path database_path() const { return data_dir_ / "data.db"; }
  const std::string& secret() const { return secret_; }

  Router& router() { return router_; }
  ChangeFeed& feed() { return feed_; }
  const AccessPolicy& policy() const { return *policy_; }
  void set_policy(std::unique_ptr<AccessPolicy> p) { policy_ = std::move(p); }

  // This thread's read-only connection (opened on first use, closed when the thread ends).
  Db& reader();
  Writer& writer() { return *writer_; }

  // Runs `job` on the writer inside a group transaction and resumes once it committed; an exception thrown by
  // the job (ApiError included) is rethrown here. `after_commit` runs on the writer thread just after the
  // commit.
  asio::awaitable<void> write(Writer::Job job, std::function<void()> after_commit = {});

  std::function<Auth(std::string_view token)> authenticate;
  // The caller for an Authorization header value: raw token or "Bearer <token>"; guests on any failure.
  Auth resolve_auth(std::string_view authorization) const;

  // Finishes the writes already submitted and closes the database.
  void shutdown();

 private:
  Schema schema_;
  std::filesystem::path data_dir_;
  std::string secret_;
  std::uint64_t instance_;
  std::unique_ptr<Writer> writer_;
  Router router_;
  ChangeFeed feed_;
  std::unique_ptr<AccessPolicy> policy_;
};

}  // namespace quillo::server
