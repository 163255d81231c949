// What the desktop package that uses this library tells it once, at start and before any
// sign-in call: its web host, the credential-store service of the shared record and the
// user agent of its requests. Every sign-in context is made from them.
#pragma once

#include <string>

namespace kavro::signin {

struct SigninSettings {
  std::string web_base;       // "https://" and the web host's name: no path, no trailing slash
  std::string vault_service;  // the maker's reversed web domain and ".desktop.signin"
  std::string user_agent;     // the User-Agent of every web host request
};

// Sets this process's settings. Called on the main thread before any other thread uses
// the library.
void set_signin_settings(SigninSettings settings);

// The settings set; a sign-in call before they were set is a broken invariant.
const SigninSettings& signin_settings();

}  // namespace kavro::signin
