// Passwords and the single writer: the argon2id work of a `users` write (hashing a new password, checking the
// old one of a user changing their own) runs before the write job, never on the writer thread, while other
// writes keep committing; check() still decides everything and does not trust a prepared answer made against
// another stored hash. Driven through the real records routes, App and SQLite, with hashing and verification
// replaced by stand-ins that note the thread they run on.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "membership.hpp"
#include "policy.hpp"
#include "records/record.hpp"
#include "records/records_api.hpp"
#include "records/table.hpp"
#include "schema/schema.hpp"

namespace quillo::server::auth {
namespace {

using json = nlohmann::json;

constexpr const char* kOwner = "awaaaaaaaaaaaaa";
constexpr const char* kEmployee = "kofikkkkkkkkkkk";
constexpr const char* kStranger = "moussammmmmmmmm";
constexpr const char* kBusiness = "bizaaaaaaaaaaaa";

// The stand-in hash: a test can tell which password a stored value came from, yet the password itself does
// not appear in it (so a plaintext left anywhere shows).
std::string fake_hash(const std::string& password) {
  return "hashed:" + std::string(password.rbegin(), password.rend());
}

class PasswordPrepareTest : public ::testing::Test {
 protected:
  void SetUp() override { start_fresh(); }
  void TearDown() override { stop(); }

  // A new data folder, App and I/O thread, with the users and business the cases act on.
  void start_fresh() {
    char pattern[] = "/tmp/quillo-password-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    app_ = std::make_unique<App>(Schema::builtin(), dir_ / "data");
    register_records_routes(*app_);
    PolicyOptions options;
    options.hash_password = [this](const std::string& password) {
      slow_step("hash");
      return fake_hash(password);
    };
    options.verify_password = [this](const std::string& stored_hash, const std::string& password) {
      slow_step("verify");
      return stored_hash == fake_hash(password);
    };
    app_->set_policy(std::make_unique<AuthPolicy>(app_->schema(), options));
    io_.restart();
    work_.emplace(io_.get_executor());
    io_thread_ = std::thread([this] { io_.run(); });
    writer_thread_ = on_writer([](Db&) {});

    const Collection& users = *app_->schema().find("users");
    const Collection& businesses = *app_->schema().find("businesses");
    const std::string now = now_text();
    json owner = blank_record(users, kOwner, now);
    owner.update({{"email", "awa@example.com"},
                  {"password", fake_hash("ancien-mdp-1")},
                  {"tokenKey", "cle-awa"},
                  {"role", "admin"},
                  {"businessId", kBusiness}});
    json employee = blank_record(users, kEmployee, now);
    employee.update({{"email", "employee+2250701@example.com"},
                     {"password", fake_hash("kofi-mdp-1")},
                     {"tokenKey", "cle-kofi"},
                     {"role", "employee"},
                     {"businessId", kBusiness}});
    json stranger = blank_record(users, kStranger, now);
    stranger.update({{"email", "moussa@example.com"},
                     {"password", fake_hash("moussa-mdp-1")},
                     {"tokenKey", "cle-moussa"},
                     {"role", "admin"}});
    json business = blank_record(businesses, kBusiness, now);
    business.update({{"name", "Boutique Awa"}, {"ownerUid", kOwner}});
    on_writer([&](Db& db) {
      for (const json* user : {&owner, &employee, &stranger}) insert_record(db, users, *user);
      insert_record(db, businesses, business);
    });
  }

  void stop() {
    release();
    work_.reset();
    if (io_thread_.joinable()) io_thread_.join();
    app_.reset();
    std::filesystem::remove_all(dir_);
    std::lock_guard lock(mu_);
    steps_.clear();
    steps_on_writer_.clear();
  }

  // Runs `job` on the writer and waits for its commit; returns the writer thread's id.
  std::thread::id on_writer(const std::function<void(Db&)>& job) {
    std::promise<std::thread::id> done;
    std::thread::id thread;
    app_->writer().submit(
        [&](Db& db) {
          thread = std::this_thread::get_id();
          job(db);
        },
        [&](std::exception_ptr e) {
          if (e) {
            done.set_exception(e);
          } else {
            done.set_value(thread);
          }
        });
    return done.get_future().get();
  }

  // What the stand-ins do: note the step and its thread; off the writer, wait while the test holds them. (On
  // the writer a wait would stall the write the test then expects to commit: the test fails on the thread
  // instead of hanging.)
  void slow_step(const char* what) {
    std::unique_lock lock(mu_);
    const bool on_writer_thread = std::this_thread::get_id() == writer_thread_;
    steps_.push_back(what);
    if (on_writer_thread) steps_on_writer_.push_back(what);
    cv_.notify_all();
    if (!on_writer_thread) cv_.wait(lock, [this] { return !held_; });
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void wait_for_steps(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return steps_.size() >= n; });
  }
  std::vector<std::string> steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }
  std::vector<std::string> steps_on_writer() {
    std::lock_guard lock(mu_);
    return steps_on_writer_;
  }

  // The caller as the authenticate hook makes it (user record plus business membership).
  Auth signed_in(const char* id) {
    Auth auth;
    auth.record = with_membership(app_->reader(), app_->schema(), *stored_user(id));
    auth.collection = "users";
    return auth;
  }
  std::optional<json> stored_user(const std::string& id) {
    return find_record(app_->reader(), *app_->schema().find("users"), id);
  }

  // Sends a request through the router on the I/O thread; the answer arrives in the future.
  std::future<std::optional<Response>> start(const std::string& method, const std::string& path,
                                             const json& body, Auth auth) {
    Request& req = requests_.emplace_back();
    req.method = method;
    req.path = path;
    req.target = path;
    req.headers["content-type"] = "application/json";
    req.body = body.dump();
    req.auth = std::move(auth);
    return asio::co_spawn(io_, app_->router().dispatch(req), asio::use_future);
  }
  Response send(const std::string& method, const std::string& path, const json& body, Auth auth) {
    std::optional<Response> r = start(method, path, body, std::move(auth)).get();
    if (!r) return Response::error(404, "no route");
    return *r;
  }

  std::filesystem::path dir_;
  std::unique_ptr<App> app_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread io_thread_;
  std::thread::id writer_thread_;
  std::deque<Request> requests_;  // alive until the fixture ends: the router refers to them
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<std::string> steps_;
  std::vector<std::string> steps_on_writer_;
};

// Every way a `users` write may touch a password: the status and errors are those of the protocol, the
// stored hash changes exactly when the change is accepted, and no argon2id step runs on the writer thread.
TEST_F(PasswordPrepareTest, PasswordWritesDoTheirArgonWorkOffTheWriter) {
  const std::string users = "/api/collections/users/records";
  const json change = {{"password", "nouveau-mdp-1"}, {"passwordConfirm", "nouveau-mdp-1"}};
  auto with = [](json body, const json& more) {
    body.update(more);
    return body;
  };
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    const char* caller;  // nullptr: a guest
    json body;
    int status;
    const char* error_field;  // a field the 400 answer names, or nullptr
    std::vector<std::string> steps;
    const char* user;                 // whose stored password the case looks at
    std::string password_afterwards;  // that user's stored hash once answered
  };
  const Case cases[] = {
      {"sign-up",
       "POST",
       users,
       nullptr,
       with(change, {{"id", "nouveaunnnnnnnn"}, {"email", "nouveau@example.com"}}),
       200,
       nullptr,
       {"hash"},
       "nouveaunnnnnnnn",
       fake_hash("nouveau-mdp-1")},
      {"sign-up, confirmation differs",
       "POST",
       users,
       nullptr,
       {{"email", "nouveau@example.com"}, {"password", "nouveau-mdp-1"}, {"passwordConfirm", "autre-mdp-1"}},
       400,
       "passwordConfirm",
       {},
       kOwner,
       fake_hash("ancien-mdp-1")},
      {"own change, right old password",
       "PATCH",
       users + "/" + kOwner,
       kOwner,
       with(change, {{"oldPassword", "ancien-mdp-1"}}),
       200,
       nullptr,
       {"verify", "hash"},
       kOwner,
       fake_hash("nouveau-mdp-1")},
      {"own change, wrong old password",
       "PATCH",
       users + "/" + kOwner,
       kOwner,
       with(change, {{"oldPassword", "pas-le-bon-1"}}),
       400,
       "oldPassword",
       {"verify"},
       kOwner,
       fake_hash("ancien-mdp-1")},
      {"own change, no old password",
       "PATCH",
       users + "/" + kOwner,
       kOwner,
       change,
       400,
       "oldPassword",
       {},
       kOwner,
       fake_hash("ancien-mdp-1")},
      {"own change, new password too short",
       "PATCH",
       users + "/" + kOwner,
       kOwner,
       {{"oldPassword", "ancien-mdp-1"}, {"password", "court"}, {"passwordConfirm", "court"}},
       400,
       "password",
       {"verify"},
       kOwner,
       fake_hash("ancien-mdp-1")},
      {"owner sets an employee's password",
       "PATCH",
       users + "/" + kEmployee,
       kOwner,
       change,
       200,
       nullptr,
       {"hash"},
       kEmployee,
       fake_hash("nouveau-mdp-1")},
      {"someone else's password",
       "PATCH",
       users + "/" + kOwner,
       kStranger,
       with(change, {{"oldPassword", "ancien-mdp-1"}}),
       404,
       nullptr,
       {},
       kOwner,
       fake_hash("ancien-mdp-1")},
      {"no password in the change",
       "PATCH",
       users + "/" + kOwner,
       kOwner,
       {{"name", "Awa Traoré"}},
       200,
       nullptr,
       {},
       kOwner,
       fake_hash("ancien-mdp-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh database.
    stop();
    start_fresh();

    const std::string token_before = stored_user(kOwner)->value("tokenKey", "");
    const Response r = send(c.method, c.path, c.body, c.caller ? signed_in(c.caller) : Auth());
    EXPECT_EQ(r.status, c.status) << r.body;
    const json answer = json::parse(r.body);
    if (c.error_field) {
      EXPECT_TRUE(answer["data"].contains(c.error_field)) << r.body;
      EXPECT_EQ(answer.value("message", ""),
                std::string(c.method) == "POST" ? "Failed to create record." : "Failed to update record.");
    }
    if (r.status == 200) {
      // The answer never carries the password, in clear or hashed.
      EXPECT_FALSE(answer.contains("password")) << r.body;
      EXPECT_EQ(r.body.find("nouveau-mdp-1"), std::string::npos) << r.body;
    }
    EXPECT_EQ(steps(), c.steps);
    EXPECT_TRUE(steps_on_writer().empty());
    const auto stored = stored_user(c.user);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->value("password", ""), c.password_afterwards);
    EXPECT_EQ(stored->dump().find("nouveau-mdp-1"), std::string::npos) << "plaintext stored";
    if (c.user == std::string(kOwner)) {
      // A new password comes with a new token key (older tokens stop working); anything else keeps it.
      EXPECT_EQ(stored->value("tokenKey", "") != token_before,
                c.password_afterwards != fake_hash("ancien-mdp-1"));
    }
  }
}

// While a sign-up's hash or a password change's old-password check is under way, other writes commit: the
// writer is not the one waiting.
TEST_F(PasswordPrepareTest, OtherWritesCommitWhileAPasswordIsHashed) {
  const json change = {
      {"oldPassword", "ancien-mdp-1"}, {"password", "nouveau-mdp-1"}, {"passwordConfirm", "nouveau-mdp-1"}};
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    const char* caller;
    json body;
    const char* user;
  };
  const Case cases[] = {
      {"sign-up",
       "POST",
       "/api/collections/users/records",
       nullptr,
       {{"id", "nouveaunnnnnnnn"},
        {"email", "nouveau@example.com"},
        {"password", "nouveau-mdp-1"},
        {"passwordConfirm", "nouveau-mdp-1"}},
       "nouveaunnnnnnnn"},
      {"own change", "PATCH", std::string("/api/collections/users/records/") + kOwner, kOwner, change,
       kOwner},
  };
  Auth superuser;
  superuser.superuser = true;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t steps_before = steps().size();
    hold();
    auto pending = start(c.method, c.path, c.body, c.caller ? signed_in(c.caller) : Auth());
    wait_for_steps(steps_before + 1);  // the first argon2id step has begun, and is held

    // Another write, start to commit, while the step is held.
    const std::string promo = "promo" + std::string(9, 'a') + std::to_string(n++);
    const Response other =
        send("POST", "/api/collections/promotions/records", {{"id", promo}, {"title", "Soldes"}}, superuser);
    EXPECT_EQ(other.status, 200) << other.body;
    EXPECT_TRUE(find_record(app_->reader(), *app_->schema().find("promotions"), promo).has_value());
    EXPECT_EQ(stored_user(c.user).value_or(json::object()).value("password", ""),
              std::string(c.user) == kOwner ? fake_hash("ancien-mdp-1") : "");

    release();
    const std::optional<Response> r = pending.get();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(stored_user(c.user)->value("password", ""), fake_hash("nouveau-mdp-1"));
  }
  EXPECT_TRUE(steps_on_writer().empty());
}

// check() decides alone. A prepared answer of the old-password check counts only against the stored hash it
// was made with: once the stored password changed, check() checks again (a stale or forged "valid" opens
// nothing); without a prepare step it hashes and checks inline.
TEST_F(PasswordPrepareTest, CheckTrustsPreparedWorkOnlyWhereItStillFits) {
  const Collection& users = *app_->schema().find("users");
  const Auth owner = signed_in(kOwner);
  const json old_record = *stored_user(kOwner);
  const json body = {
      {"oldPassword", "pas-le-bon-1"}, {"password", "nouveau-mdp-1"}, {"passwordConfirm", "nouveau-mdp-1"}};
  struct Case {
    const char* name;
    json prepared;
    bool no_prepare_step;
    Verdict::Kind verdict;
    std::vector<std::string> steps;  // run inside check()
    std::string password;            // the would-be record's password afterwards
  };
  const json valid_against_other = {{"oldPassword", {{"hash", fake_hash("autre-mdp-1")}, {"valid", true}}},
                                    {"passwordHash", fake_hash("nouveau-mdp-1")}};
  const json valid_against_stored = {{"oldPassword", {{"hash", fake_hash("ancien-mdp-1")}, {"valid", true}}},
                                     {"passwordHash", fake_hash("prepare")}};
  const json invalid_against_stored = {
      {"oldPassword", {{"hash", fake_hash("ancien-mdp-1")}, {"valid", false}}}};
  const Case cases[] = {
      {"prepared against another hash",
       valid_against_other,
       false,
       Verdict::Invalid,
       {"verify"},
       fake_hash("ancien-mdp-1")},
      {"prepared against the stored hash",
       valid_against_stored,
       false,
       Verdict::Allow,
       {},
       fake_hash("prepare")},
      {"prepared refusal", invalid_against_stored, false, Verdict::Invalid, {}, fake_hash("ancien-mdp-1")},
      {"no prepare step", json::object(), true, Verdict::Invalid, {"verify"}, fake_hash("ancien-mdp-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = steps().size();
    json record = old_record;
    apply_body(users, body, record);
    Verdict verdict;
    on_writer([&](Db& db) {
      WriteCheck w{Action::Update, users,       owner,  db,
                   body,           &old_record, record, c.no_prepare_step ? nullptr : &c.prepared};
      verdict = app_->policy().check(w);
    });
    EXPECT_EQ(verdict.kind, c.verdict) << verdict.errors.dump();
    const auto all = steps();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.steps);
    EXPECT_EQ(record.value("password", ""), c.password);
  }

  // A sign-up checked without a prepare step still gets its hash, made inline.
  const json signup = {
      {"email", "nouveau@example.com"}, {"password", "nouveau-mdp-1"}, {"passwordConfirm", "nouveau-mdp-1"}};
  json record = blank_record(users, "nouveaunnnnnnnn", now_text());
  apply_body(users, signup, record);
  Verdict verdict;
  const Auth guest;
  on_writer([&](Db& db) {
    WriteCheck w{Action::Create, users, guest, db, signup, nullptr, record};
    verdict = app_->policy().check(w);
  });
  EXPECT_EQ(verdict.kind, Verdict::Allow) << verdict.errors.dump();
  EXPECT_EQ(record.value("password", ""), fake_hash("nouveau-mdp-1"));
  EXPECT_FALSE(record.value("tokenKey", "").empty());
}

}  // namespace
}  // namespace quillo::server::auth
