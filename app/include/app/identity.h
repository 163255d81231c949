// The application's fixed description of itself: identity, start address, access table.
#pragma once

#include <string_view>

#include "app/settings.h"
#include "shared_signin/settings.h"
#include "webview/webview.h"

namespace kavro {

inline constexpr std::string_view WEB_DOMAIN = KAVRO_WEB_DOMAIN;
inline constexpr std::string_view WEB_BASE = KAVRO_WEB_BASE;
inline constexpr std::string_view SECOND_HOST = KAVRO_SECOND_HOST;
inline constexpr std::string_view VAULT_SERVICE = KAVRO_VAULT_SERVICE;
inline constexpr std::string_view SIGNIN_USER_AGENT = "KavroDesktop-Signin/0.1.0";
inline constexpr std::string_view START_ADDRESS =
    KAVRO_WEB_BASE "/app/booking-slotra?standalone=1&sv=1.0.0.17";

inline constexpr std::string_view PRODUCT_NAME = "Kavro-booking-slotra";
inline constexpr std::string_view APP_VERSION = "1.0.0";
inline constexpr std::string_view APP_IDENTIFIER = "io.kavro.desktop.booking-slotra";

// The whole application context: identity, placeholder page, icon, access table.
webview::Context build_context();

// What the shared sign-in library is told about this package: web host, store service,
// user agent.
signin::SigninSettings build_signin_settings();

}  // namespace kavro
