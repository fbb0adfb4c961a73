// Wires authentication into the server: the authenticate hook (token -> caller with business membership), the
// access policy, and the auth routes of the `users` collection. main.cpp calls install_auth once, after the
// App is made and before it serves.
#pragma once

#include <quillo/auth/rate_limiter.hpp>
#include <quillo/auth/tokens.hpp>

#include <string>

namespace quillo::server {
class App;
}

namespace quillo::server::auth {

struct AuthOptions {
  // Address of the interface, for the links in e-mails ("<app_url>/reset-password?token=..."). Never taken
  // from a request's Host header, which a caller controls.
  std::string app_url = "http://127.0.0.1:8090";
  // Domain of the employees' synthetic sign-in addresses; empty accepts any domain.
  std::string employee_domain;
  quillo::auth::TokenLifetimes lifetimes;
  quillo::auth::SignInLimiter::Limits limits;
};

void install_auth(App& app, AuthOptions options = {});

}  // namespace quillo::server::auth
