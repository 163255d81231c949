#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/identity.h"

namespace kavro {
namespace {

// The page the main window opens only when its first address is not a web address.
constexpr std::string_view PLACEHOLDER_PAGE = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Kavro</title></head>
<body><p>Kavro booking-slotra</p></body>
</html>
)";

// 16 x 16 RGBA: a green rounded square with a white calendar strip and two white dots.
std::vector<std::uint8_t> make_default_icon() {
  constexpr int SIZE = 16;
  std::vector<std::uint8_t> rgba(SIZE * SIZE * 4, 0);
  auto put = [&](int x, int y, std::array<std::uint8_t, 4> color) {
    auto* p = &rgba[(y * SIZE + x) * 4];
    for (int i = 0; i < 4; ++i) p[i] = color[i];
  };
  constexpr std::array<std::uint8_t, 4> GREEN{0x2f, 0x8f, 0x5b, 0xff};
  constexpr std::array<std::uint8_t, 4> WHITE{0xff, 0xff, 0xff, 0xff};
  for (int y = 0; y < SIZE; ++y) {
    for (int x = 0; x < SIZE; ++x) {
      bool corner = (x == 0 || x == SIZE - 1) && (y == 0 || y == SIZE - 1);
      if (!corner) put(x, y, GREEN);
    }
  }
  for (int x = 3; x <= 12; ++x) put(x, 4, WHITE);
  for (int y = 7; y <= 8; ++y) {
    for (int x : {4, 5, 10, 11}) put(x, y, WHITE);
  }
  return rgba;
}

}  // namespace

webview::Context build_context() {
  webview::Context context;
  context.identity = {
      .product_name = std::string(PRODUCT_NAME),
      .version = std::string(APP_VERSION),
      .identifier = std::string(APP_IDENTIFIER),
      .description = "Kavro desktop standalone \xe2\x80\x94 booking-slotra",
      .authors = "Kavro",
      .package_name = "kavro_booking_slotra",
  };
  context.assets.emplace("/index.html", std::string(PLACEHOLDER_PAGE));
  context.default_icon_rgba = make_default_icon();

  webview::AccessTable& access = context.access;
  access.window_label_globs = {"main", "kavro-vorpat-*", "private-*"};
  access.allow_local = true;
  access.remote_patterns = {
      std::string(WEB_BASE),  // already "https://" and the web host's name
      "https://" + std::string(SECOND_HOST),
      "https://*." + std::string(WEB_DOMAIN),
  };
  access.allowed_commands = {
      // The application's own commands.
      "kavro_app_ready",
      "kavro_gate_open",
      "kavro_gate_show",
      "kavro_open_app_window",
      "kavro_open_window",
      "kavro_signin_forget",
      "kavro_signin_forget_here",
      "kavro_signin_mint",
      "kavro_signin_share",
      "kavro_signin_state",
      "kavro_update_begin",
      "kavro_update_chunk",
      "kavro_update_install",
      "kavro_window_ctl",
      "tts_available",
      "tts_speak",
      "tts_stop",
      "zerv_devtools",
      "zerv_private_window",
      "zerv_set_options",
      // The webview layer's built-ins.
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit",
      "plugin:app|name",
      "plugin:app|version",
      "plugin:app|identifier",
  };
  return context;
}

signin::SigninSettings build_signin_settings() {
  return {std::string(WEB_BASE), std::string(VAULT_SERVICE), std::string(SIGNIN_USER_AGENT)};
}

}  // namespace kavro
