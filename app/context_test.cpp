#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/identity.h"

namespace kavro {
namespace {

using Strings = std::set<std::string>;

TEST(BuildContext, IdentityAndPlaceholderPage) {
  webview::Context context = build_context();
  EXPECT_EQ(context.identity.product_name, "Kavro-booking-slotra");
  EXPECT_EQ(context.identity.version, "1.0.0");
  EXPECT_EQ(context.identity.identifier, "io.kavro.desktop.booking-slotra");
  EXPECT_EQ(context.identity.description, "Kavro desktop standalone \xe2\x80\x94 booking-slotra");
  EXPECT_EQ(context.identity.authors, "Kavro");
  EXPECT_EQ(context.identity.package_name, "kavro_booking_slotra");

  ASSERT_EQ(context.assets.size(), 1u);
  const std::string& page = context.assets.at("/index.html");
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_NE(page.find("</html>"), std::string::npos);

  EXPECT_EQ(context.default_icon_rgba.size(), 16u * 16u * 4u);
}

TEST(BuildContext, AccessTableHoldsExactlyTheGrantedWindowsOriginsAndCommands) {
  const webview::AccessTable access = build_context().access;
  EXPECT_EQ(Strings(access.window_label_globs.begin(), access.window_label_globs.end()),
            (Strings{"main", "kavro-vorpat-*", "private-*"}));
  EXPECT_TRUE(access.allow_local);
  EXPECT_EQ(Strings(access.remote_patterns.begin(), access.remote_patterns.end()),
            (Strings{"https://app.kavro.io", "https://www.kavro.io", "https://*.kavro.io"}));

  const Strings expected_commands{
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
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit",
      "plugin:app|name",
      "plugin:app|version",
      "plugin:app|identifier",
  };
  EXPECT_EQ(access.allowed_commands.size(), expected_commands.size()) << "no command twice";
  EXPECT_EQ(Strings(access.allowed_commands.begin(), access.allowed_commands.end()), expected_commands);
}

// The table as the layer decides with it.
TEST(BuildContext, AccessDecisions) {
  const webview::AccessTable access = build_context().access;
  struct Case {
    const char* command;
    const char* label;
    std::string address;
    bool allowed;
  };
  const Case cases[] = {
      {"kavro_window_ctl", "main", "https://app.kavro.io/app/booking-slotra?standalone=1", true},
      {"plugin:app|name", "main", "https://www.kavro.io/", true},
      {"tts_speak", "private-1", "https://deep.sub.kavro.io/x", true},
      {"kavro_open_window", "kavro-vorpat-", "https://app.kavro.io/", true},
      {"zerv_devtools", "main", "https://app.kavro.io/", true},
      {"kavro_app_ready", "main", webview::asset_origin() + "/index.html", true},
      {"kavro_window_ctl", "kavro-game", "https://app.kavro.io/", false},
      {"plugin:app|name", "kavro-game", "https://app.kavro.io/", false},
      {"kavro_window_ctl", "main", "http://app.kavro.io/", false},
      {"kavro_window_ctl", "main", "https://kavro.io/", false},
      {"kavro_window_ctl", "main", "https://evilkavro.io/", false},
      {"kavro_window_ctl", "main", "https://example.com/", false},
      {"kavro_not_a_command", "main", "https://app.kavro.io/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webview::access_allows(access, c.command, c.label, c.address), c.allowed)
        << c.command << " from " << c.label << " at " << c.address;
  }
}

}  // namespace
}  // namespace kavro
