// The auth routes of the `users` collection and the authenticate hook.
//
// Sign-in accepts the e-mail, then the phone number exactly as stored in `phoneNumber`, as identity. (The
// interface's phone sign-in used to look the e-mail up as a guest, which would hand anyone the e-mail behind
// any phone number; guests can list no users at all.) Password checks run on a small pool of their own so the
// I/O threads never wait on argon2id.
#include <quillo/auth/outbox.hpp>
#include <quillo/auth/password.hpp>
#include <quillo/auth/random.hpp>

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "app/app.hpp"
#include "install.hpp"
#include "membership.hpp"
#include "on_pool.hpp"
#include "policy.hpp"
#include "records/record.hpp"
#include "records/table.hpp"

namespace quillo::server::auth {
namespace {

using json = nlohmann::json;
using quillo::auth::TokenService;
using quillo::auth::TokenSubject;
using quillo::auth::TokenType;

constexpr const char* kValidationMessage = "An error occurred while validating the submitted data.";
constexpr std::size_t kMaxPhoneCandidates = 5;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json field_error(const char* code, const char* message) {
  return {{"code", code}, {"message", message}};
}

ApiError validation_error(json data) {
  return ApiError{400, kValidationMessage, std::move(data)};
}

std::string string_field(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class AuthService {
 public:
  AuthService(App& app, AuthOptions options)
      : app_(app),
        options_(std::move(options)),
        tokens_(app.secret(), options_.lifetimes),
        limiter_(options_.limits),
        outbox_(app.data_dir()),
        pool_(1) {
    users_ = app.schema().find("users");
    if (!users_ || !users_->is_auth) throw std::runtime_error("the schema has no `users` auth collection");
  }
  ~AuthService() { pool_.join(); }

  Auth authenticate(std::string_view token) {
    const auto claimed = TokenService::claimed_subject(token);
    if (!claimed || claimed->collection_id != users_->id) return {};
    Db& db = app_.reader();
    auto user = find_record(db, *users_, claimed->id);
    if (!user) return {};
    if (!tokens_.verify(token, TokenType::Auth, subject(*user), now_seconds())) return {};
    Auth auth;
    auth.record = with_membership(db, app_.schema(), std::move(*user));
    auth.collection = users_->name;
    return auth;
  }

  void register_routes() {
    const std::string base = "/api/collections/{collection}/";
    auto add = [&](const char* method, const char* path,
                   asio::awaitable<Response> (AuthService::*fn)(Request&)) {
      app_.router().add(method, base + path, [this, fn](Request& req) { return (this->*fn)(req); });
    };
    add("POST", "auth-with-password", &AuthService::auth_with_password);
    add("POST", "auth-refresh", &AuthService::auth_refresh);
    add("GET", "auth-methods", &AuthService::auth_methods);
    add("POST", "request-password-reset", &AuthService::request_password_reset);
    add("POST", "confirm-password-reset", &AuthService::confirm_password_reset);
    add("POST", "request-verification", &AuthService::request_verification);
    add("POST", "confirm-verification", &AuthService::confirm_verification);
  }

 private:
  TokenSubject subject(const json& user) const {
    return {user.value("id", std::string()), users_->id, user.value("tokenKey", std::string()),
            user.value("email", std::string()), user.value("verified", false)};
  }

  void require_users(const Request& req) const {
    const Collection* c = app_.schema().find(req.params.at("collection"));
    if (c != users_) throw ApiError{404, "Missing or invalid auth collection context.", json::object()};
  }

  // Users whose `column` equals `value` (at most `limit`), oldest first.
  std::vector<json> users_where(Db& db, const char* column, const std::string& value, std::size_t limit,
                                bool nocase = false) const {
    std::vector<json> out;
    if (!users_->field(column)) return out;
    auto s = db.prepare("SELECT " + select_columns(*users_) + " FROM " + quote_ident(users_->table()) +
                        " AS " + kTableAlias + " WHERE r." + quote_ident(column) + " = ?" +
                        (nocase ? " COLLATE NOCASE" : "") + " ORDER BY r.\"created\", r.\"id\" LIMIT ?");
    s.bind(1, value);
    s.bind(2, static_cast<std::int64_t>(limit));
    while (s.step()) out.push_back(read_record(*users_, s));
    return out;
  }

  // The user of an e-mail: exact match, else the single user whose address differs only in letter case.
  std::optional<json> user_by_email(Db& db, const std::string& email) const {
    if (email.empty()) return std::nullopt;
    auto exact = users_where(db, "email", email, 1);
    if (!exact.empty()) return exact.front();
    auto folded = users_where(db, "email", email, 2, true);
    if (folded.size() == 1) return folded.front();
    return std::nullopt;
  }

  // The record as its own user sees it.
  json self_view(const json& user) const {
    json out = public_record(*users_, user);
    Auth self;
    self.record = user;
    self.collection = users_->name;
    app_.policy().redact(*users_, self, out);
    return out;
  }

  static void pick_fields(const Request& req, json& body) {
    const auto fields = req.query_value("fields");
    if (!fields || fields->empty()) return;
    std::set<std::string> names;
    std::size_t start = 0;
    while (start <= fields->size()) {
      const auto comma = fields->find(',', start);
      std::string item =
          fields->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      item.erase(0, item.find_first_not_of(" \t"));
      item.erase(item.find_last_not_of(" \t") + 1);
      if (const auto cut = item.find_first_of(".:"); cut != std::string::npos) item.resize(cut);
      if (item == "*") return;
      if (!item.empty()) names.insert(item);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (auto it = body.begin(); it != body.end();) {
      if (names.count(it.key())) {
        ++it;
      } else {
        it = body.erase(it);
      }
    }
  }

  Response auth_response(const Request& req, const json& user) const {
    json body = {{"record", self_view(user)},
                 {"token", tokens_.issue(TokenType::Auth, subject(user), now_seconds())}};
    pick_fields(req, body);
    return Response::json(body);
  }

  asio::awaitable<Response> auth_with_password(Request& req) {
    require_users(req);
    const json body = req.json_body();
    const std::string identity = string_field(body, "identity");
    const std::string password = string_field(body, "password");
    json errors = json::object();
    if (identity.empty()) errors["identity"] = field_error("validation_required", "Cannot be blank.");
    if (password.empty()) errors["password"] = field_error("validation_required", "Cannot be blank.");
    std::string identity_field = string_field(body, "identityField");
    if (!identity_field.empty() && identity_field != "email" && identity_field != "phoneNumber") {
      errors["identityField"] = field_error("validation_in_invalid", "Must be a valid value.");
    }
    if (!errors.empty()) throw validation_error(errors);

    if (!limiter_.allowed(identity, req.client_address))
      throw ApiError{429, "Too Many Requests.", json::object()};

    std::vector<json> candidates;
    {
      Db& db = app_.reader();
      if ((identity_field.empty() || identity_field == "email") && is_email_shaped(identity)) {
        if (auto user = user_by_email(db, identity)) candidates.push_back(std::move(*user));
      }
      if (candidates.empty() && (identity_field.empty() || identity_field == "phoneNumber")) {
        candidates = users_where(db, "phoneNumber", identity, kMaxPhoneCandidates);
      }
    }

    std::function<std::optional<json>()> check = [this, &candidates, &password]() -> std::optional<json> {
      if (candidates.empty()) {
        // Same cost as a real check, so the answer time does not tell whether the identity exists.
        quillo::auth::verify_password(dummy_hash(), password);
        return std::nullopt;
      }
      for (const auto& user : candidates) {
        if (quillo::auth::verify_password(user.value("password", std::string()), password)) return user;
      }
      return std::nullopt;
    };
    const auto user = co_await on_pool(pool_, check);
    if (!user) {
      limiter_.record_failure(identity, req.client_address);
      throw ApiError{400, "Failed to authenticate.", json::object()};
    }
    limiter_.record_success(identity);
    co_return auth_response(req, *user);
  }

  asio::awaitable<Response> auth_refresh(Request& req) {
    require_users(req);
    if (req.auth.guest()) {
      throw ApiError{401, "The request requires valid record authorization token.", json::object()};
    }
    if (req.auth.collection != users_->name) {
      throw ApiError{403, "The request requires auth record from " + req.auth.collection + " collection.",
                     json::object()};
    }
    auto user = find_record(app_.reader(), *users_, req.auth.id());
    if (!user) throw ApiError{401, "The request requires valid record authorization token.", json::object()};
    co_return auth_response(req, *user);
  }

  asio::awaitable<Response> auth_methods(Request& req) {
    require_users(req);
    json body = {
        {"password", {{"enabled", true}, {"identityFields", {"email", "phoneNumber"}}}},
        {"oauth2", {{"enabled", false}, {"providers", json::array()}}},
        {"mfa", {{"enabled", false}, {"duration", 0}}},
        {"otp", {{"enabled", false}, {"duration", 0}}},
    };
    if (const auto fields = req.query_value("fields"); fields && !fields->empty()) {
      pick_fields(req, body);
    } else {
      // Keys older clients read.
      body["authProviders"] = nullptr;
      body["usernamePassword"] = false;
      body["emailPassword"] = true;
    }
    co_return Response::json(body);
  }

  // `email` of a request-* body, validated as the reference server does.
  static std::string requested_email(const Request& req) {
    const json body = req.json_body();
    const std::string email = string_field(body, "email");
    if (email.empty())
      throw validation_error({{"email", field_error("validation_required", "Cannot be blank.")}});
    if (!is_email_shaped(email)) {
      throw validation_error(
          {{"email", field_error("validation_is_email", "Must be a valid email address.")}});
    }
    return email;
  }

  // At most one e-mail of each kind per user every two minutes; later requests still answer 204.
  bool throttle(const std::string& kind, const std::string& user_id) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(throttle_mutex_);
    if (last_sent_.size() > 10000) {
      for (auto it = last_sent_.begin(); it != last_sent_.end();) {
        it = now - it->second >= std::chrono::minutes(2) ? last_sent_.erase(it) : std::next(it);
      }
    }
    auto& last = last_sent_[kind + ":" + user_id];
    if (last.time_since_epoch().count() != 0 && now - last < std::chrono::minutes(2)) return false;
    last = now;
    return true;
  }

  // Queues an e-mail; a failure is logged and the request still answers 204 (the answer never tells whether
  // the address exists).
  asio::awaitable<void> send_mail(const quillo::auth::MailMessage& message) {
    const quillo::auth::Outbox& outbox = outbox_;
    Writer::Job job = [&outbox, &message](Db& db) {
      quillo::auth::Outbox::ensure_schema(db.handle());
      outbox.put(db.handle(), message);
    };
    std::exception_ptr error;
    try {
      co_await app_.write(std::move(job));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::cerr << "quillo-server: an e-mail could not be queued: " << e.what() << "\n";
      }
    }
  }

  asio::awaitable<Response> request_password_reset(Request& req) {
    require_users(req);
    const std::string email = requested_email(req);
    const auto user = user_by_email(app_.reader(), email);
    if (user && throttle("reset", user->value("id", std::string()))) {
      const std::string token = tokens_.issue(TokenType::PasswordReset, subject(*user), now_seconds());
      // Named, not a temporary inside the co_await: GCC 12 mishandles temporaries of awaited calls.
      quillo::auth::MailMessage message;
      message.to = user->value("email", std::string());
      message.subject = "Réinitialisation de votre mot de passe";
      message.text =
          "Bonjour,\n\n"
          "Vous avez demandé à réinitialiser le mot de passe de votre compte Quillo Gestion.\n"
          "Ouvrez le lien ci-dessous pour choisir un nouveau mot de passe :\n\n" +
          options_.app_url + "/reset-password?token=" + token +
          "\n\n"
          "Ce lien est valable 30 minutes et ne sert qu'une fois. Si vous n'êtes pas à l'origine de cette "
          "demande, ignorez ce message.\n\n"
          "L'équipe Quillo Gestion\n";
      co_await send_mail(message);
    }
    co_return Response::no_content();
  }

  asio::awaitable<Response> request_verification(Request& req) {
    require_users(req);
    const std::string email = requested_email(req);
    const auto user = user_by_email(app_.reader(), email);
    if (user && !user->value("verified", false) &&
        throttle("verification", user->value("id", std::string()))) {
      const std::string token = tokens_.issue(TokenType::Verification, subject(*user), now_seconds());
      quillo::auth::MailMessage message;
      message.to = user->value("email", std::string());
      message.subject = "Confirmez votre adresse e-mail";
      message.text =
          "Bonjour,\n\n"
          "Merci d'avoir créé votre compte Quillo Gestion.\n"
          "Ouvrez le lien ci-dessous pour confirmer votre adresse e-mail :\n\n" +
          options_.app_url + "/verify-email?token=" + token +
          "\n\n"
          "Ce lien est valable 24 heures. Si vous n'avez pas créé de compte, ignorez ce message.\n\n"
          "L'équipe Quillo Gestion\n";
      co_await send_mail(message);
    }
    co_return Response::no_content();
  }

  static ApiError invalid_token() {
    return validation_error(
        {{"token", field_error("validation_invalid_token", "Invalid or expired token.")}});
  }

  // The user a purpose token was issued to, when it is still valid for that user.
  std::optional<json> token_user(Db& db, const std::string& token, TokenType type) const {
    const auto claimed = TokenService::claimed_subject(token);
    if (!claimed || claimed->collection_id != users_->id) return std::nullopt;
    auto user = find_record(db, *users_, claimed->id);
    if (!user || !tokens_.verify(token, type, subject(*user), now_seconds())) return std::nullopt;
    return user;
  }

  // Applies `change` to the token's user inside the writer, re-checking the token there so that two
  // concurrent confirmations cannot both use it.
  asio::awaitable<void> confirm(const std::string& token, TokenType type,
                                const std::function<void(json&)>& change) {
    auto updated = std::make_shared<json>();
    const Collection& users = *users_;
    Writer::Job job = [this, &token, type, &change, &users, updated](Db& db) {
      auto user = token_user(db, token, type);
      if (!user) throw invalid_token();
      change(*user);
      (*user)["updated"] = now_text();
      update_record(db, users, *user);
      *updated = std::move(*user);
    };
    std::function<void()> after = [this, &users, updated] {
      app_.feed().publish({&users, "update", *updated});
    };
    co_await app_.write(std::move(job), std::move(after));
  }

  asio::awaitable<Response> confirm_password_reset(Request& req) {
    require_users(req);
    const json body = req.json_body();
    const std::string token = string_field(body, "token");
    const std::string password = string_field(body, "password");
    json errors = json::object();
    if (token.empty()) errors["token"] = field_error("validation_required", "Cannot be blank.");
    if (password.empty()) {
      errors["password"] = field_error("validation_required", "Cannot be blank.");
    } else {
      std::size_t length = 0;
      for (const unsigned char c : password) length += (c & 0xC0) != 0x80;
      if (length < quillo::auth::kPasswordMinLength || length > quillo::auth::kPasswordMaxLength) {
        errors["password"] = {{"code", "validation_length_out_of_range"},
                              {"message", "The length must be between 8 and 71."},
                              {"params", {{"min", 8}, {"max", 71}}}};
      }
    }
    if (string_field(body, "passwordConfirm") != password) {
      errors["passwordConfirm"] = field_error("validation_values_mismatch", "Values don't match.");
    }
    if (!errors.empty()) throw validation_error(errors);
    if (!token_user(app_.reader(), token, TokenType::PasswordReset)) throw invalid_token();

    std::function<std::string()> hash = [&password] { return quillo::auth::hash_password(password); };
    const std::string hashed = co_await on_pool(pool_, hash);
    std::function<void(json&)> change = [&hashed](json& user) {
      user["password"] = hashed;
      user["tokenKey"] = quillo::auth::new_token_key();
      // The link reached the address, which proves it.
      user["verified"] = true;
    };
    co_await confirm(token, TokenType::PasswordReset, change);
    co_return Response::no_content();
  }

  asio::awaitable<Response> confirm_verification(Request& req) {
    require_users(req);
    const json body = req.json_body();
    const std::string token = string_field(body, "token");
    if (token.empty())
      throw validation_error({{"token", field_error("validation_required", "Cannot be blank.")}});
    std::function<void(json&)> change = [](json& user) { user["verified"] = true; };
    co_await confirm(token, TokenType::Verification, change);
    co_return Response::no_content();
  }

  const std::string& dummy_hash() {
    std::call_once(dummy_once_, [this] {
      dummy_hash_ = quillo::auth::hash_password(quillo::auth::random_alphanumeric(20));
    });
    return dummy_hash_;
  }

  App& app_;
  AuthOptions options_;
  const Collection* users_ = nullptr;
  TokenService tokens_;
  quillo::auth::SignInLimiter limiter_;
  quillo::auth::Outbox outbox_;
  asio::thread_pool pool_;
  std::once_flag dummy_once_;
  std::string dummy_hash_;
  std::mutex throttle_mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace

void install_auth(App& app, AuthOptions options) {
  // One service per App, alive as long as the process (the App's routes refer to it).
  static std::vector<std::unique_ptr<AuthService>> services;
  auto service = std::make_unique<AuthService>(app, options);
  AuthService* s = service.get();
  services.push_back(std::move(service));
  app.authenticate = [s](std::string_view token) { return s->authenticate(token); };
  app.set_policy(std::make_unique<AuthPolicy>(app.schema(), PolicyOptions{options.employee_domain}));
  s->register_routes();
}

}  // namespace quillo::server::auth
