/*
 * Checks the parts of the window commands that need no live window: argument reading, size and
 * label limits, the address check, the settings of a new window and the own-page rule. Most tests
 * walk a table of inputs and wanted results, and print the input of a failing row. The address
 * rows hold only while START_ADDRESS is an https address on app.kavro.io.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include "app/identity.h"
#include "command_kit/own_page.h"
#include "scripts/page_script.h"

namespace kavro {
namespace {

// Zero and negative numbers count as given sizes, so they rise to the minimum instead of taking
// the fallback. Fractions are not rounded, and a value equal to the maximum passes unchanged.
TEST(LimitSize, ClampsBothWaysAndFallsBack) {
  EXPECT_EQ(limit_size(std::nullopt, 1280, 320, 7680), 1280);
  EXPECT_EQ(limit_size(100, 1280, 320, 7680), 320);
  EXPECT_EQ(limit_size(0, 1280, 320, 7680), 320);
  EXPECT_EQ(limit_size(-5, 1280, 320, 7680), 320);
  EXPECT_EQ(limit_size(100000, 800, 240, 4320), 4320);
  EXPECT_EQ(limit_size(600.5, 800, 240, 4320), 600.5);
  EXPECT_EQ(limit_size(7680, 1280, 320, 7680), 7680);
}

TEST(FilterLabel, KeepsAsciiWordCharactersUpTo48) {
  std::string alternating;
  // This gives 100 characters, 50 of them letters. The wanted result is 48 letters, which shows
  // that the limit counts what is kept and not how far the input was read.
  for (int i = 0; i < 50; ++i) alternating += "a ";
  // A label with nothing left to keep falls back to the default, whether it was empty, all
  // punctuation or all non-ASCII. Where something is left, the pieces join up: x and y around a
  // two-byte letter give "xy".
  struct Case {
    std::optional<std::string> label;
    std::string want;
  } cases[] = {
      {std::nullopt, "kavro-game"},
      {"", "kavro-game"},
      {"game 7!", "game7"},
      {"a/b:c.d-e_f", "abcd-e_f"},
      {"\xD8\xA8\xD8\xA7\xD8\xB2\xDB\x8C", "kavro-game"},
      {"x\xD8\xA8y", "xy"},
      {"main", "main"},
      {std::string(60, 'q'), std::string(48, 'q')},
      {alternating, std::string(48, 'a')},
      {"!!!", "kavro-game"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_label(c.label), c.want) << c.label.value_or("(none)");
}

TEST(DefaultWindowTitle, GivenTitleWinsEvenEmpty) {
  // The wanted bytes are the UTF-8 form of the escaped code points in DEFAULT_TITLE.
  EXPECT_EQ(default_window_title(std::nullopt), "\xDA\xA9\xD8\xA7\xD9\x88\xD8\xB1\xD9\x88");
  EXPECT_EQ(default_window_title(""), "");
  EXPECT_EQ(default_window_title("T"), "T");
}

TEST(PanelAddress, OnlyHttpsOnTheStartHost) {
  // Scheme and host are fixed, while port, path, query, fragment and user part may vary. A wrong
  // scheme gets the same failure text as a wrong host. A path alone has no base to resolve
  // against, so it counts as a bad address. Hosts compare whole: another subdomain, or a longer
  // name that merely begins with the right one, is foreign.
  struct Case {
    std::string url;
    std::string want;  // the href, or the failure text
  } cases[] = {
      {std::string(START_ADDRESS), std::string(START_ADDRESS)},
      {"https://app.kavro.io:8443/x", "https://app.kavro.io:8443/x"},
      {"HTTPS://APP.KAVRO.IO/a?b#c", "https://app.kavro.io/a?b#c"},
      {"https://app.kavro.io", "https://app.kavro.io/"},
      {"https://user:pw@app.kavro.io/", "https://user:pw@app.kavro.io/"},
      {"http://app.kavro.io/", "kavro_open_window: foreign host refused"},
      {"https://www.kavro.io/", "kavro_open_window: foreign host refused"},
      {"https://app.kavro.io.evil.example/", "kavro_open_window: foreign host refused"},
      {"file:///etc/passwd", "kavro_open_window: foreign host refused"},
      {"/app/booking-slotra", "kavro_open_window: bad address"},
      {"not an address", "kavro_open_window: bad address"},
      {"", "kavro_open_window: bad address"},
  };
  for (const auto& c : cases) {
    auto checked = check_panel_address(c.url, OPEN_WINDOW_TEXTS);
    // One column serves both outcomes, so a row that fails where an address was wanted shows the
    // error text in its place.
    EXPECT_EQ(checked.ok() ? checked->url.href() : checked.error(), c.want) << c.url;
  }
  // The checks are the same for the other command; only its texts differ, having no command name
  // in front.
  EXPECT_EQ(check_panel_address("http://app.kavro.io/", OPEN_APP_WINDOW_TEXTS).error(),
            "foreign host refused");
  EXPECT_EQ(check_panel_address("nope", OPEN_APP_WINDOW_TEXTS).error(), "bad address");
}

TEST(PanelWindowSettings, FollowTheArguments) {
  auto address = check_panel_address("HTTPS://app.kavro.io/game", OPEN_WINDOW_TEXTS);
  // The test has to stop here on failure, since the next line dereferences the result.
  ASSERT_TRUE(address.ok());
  // The first field is the url, which the settings do not use. The size of 100 by 100 rises to 480
  // by 360, and the label loses its space.
  auto settings = panel_window_settings(*address, {"ignored", 100, 100, "game 1", std::nullopt});
  EXPECT_EQ(settings.label, "game1");
  EXPECT_EQ(std::get<std::string>(settings.address), "https://app.kavro.io/game");
  EXPECT_EQ(settings.title, default_window_title(std::nullopt));
  EXPECT_EQ(settings.width, 480);
  EXPECT_EQ(settings.height, 360);
  EXPECT_FALSE(settings.maximized);
  EXPECT_TRUE(settings.visible);
  EXPECT_TRUE(settings.focused);
  // panel_window_settings leaves min_width alone, so this is the default of WindowSettings.
  EXPECT_EQ(settings.min_width, std::nullopt);
  EXPECT_EQ(settings.startup_script, panel_window_script(START_ADDRESS));

  // The other end of the range: 9000 falls to 7680, the absent height takes 800, and the empty
  // title is kept.
  settings = panel_window_settings(*address, {"", 9000, std::nullopt, std::nullopt, ""});
  EXPECT_EQ(settings.width, 7680);
  EXPECT_EQ(settings.height, 800);
  EXPECT_EQ(settings.label, "kavro-game");
  EXPECT_EQ(settings.title, "");
}

TEST(WindowArgs, ReadInOrderBeforeAnyBodyRuns) {
  // Every body has a fault, and the error tells which argument was reached first. With op missing
  // and width bad, op is reported.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"op":"close","width":true})",
       "invalid args `width` for command `kavro_window_ctl`: invalid type: boolean `true`, expected f64"},
      {R"({"width":true})",
       "invalid args `op` for command `kavro_window_ctl`: command kavro_window_ctl missing required key op"},
      {R"({"op":"size","height":"1"})",
       "invalid args `height` for command `kavro_window_ctl`: invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : cases) {
    webview::InvokeBody body = webview::Json::parse(c.body);
    EXPECT_EQ(read_window_ctl_args(CommandArgs{"kavro_window_ctl", body}).error(), c.error);
  }
  // Label and title are wrong here too, but the sizes are read before them. Without the width, the
  // body after this one gets as far as the label.
  webview::InvokeBody body = webview::Json::parse(R"({"url":"u","label":5,"title":5,"width":"w"})");
  EXPECT_EQ(read_open_window_args(CommandArgs{"kavro_open_window", body}).error(),
            "invalid args `width` for command `kavro_open_window`: invalid type: string \"w\", expected f64");
  body = webview::Json::parse(R"({"url":"u","label":5,"title":5})");
  EXPECT_EQ(
      read_open_window_args(CommandArgs{"kavro_open_window", body}).error(),
      "invalid args `label` for command `kavro_open_window`: invalid type: integer `5`, expected a string");
  // An explicit null counts as absent for the optional arguments.
  body = webview::Json::parse(R"({"url":"u","label":null,"title":null,"width":null})");
  EXPECT_TRUE(read_open_window_args(CommandArgs{"kavro_open_window", body}).ok());
}

// Label and address must both fit. The label compares by exact case, so "Main" fails, while the
// host does not, since parsing lowercases it. An address that could not be read gives false, not
// an error.
TEST(OwnPage, MainWindowOnAnHttpsPageOfTheStartHost) {
  struct Case {
    const char* label;
    Result<std::string> address;
    bool want;
  } cases[] = {
      {"main", std::string(START_ADDRESS), true},
      {"main", std::string("https://app.kavro.io:444/other?x"), true},
      {"main", std::string("https://APP.kavro.io/"), true},
      {"main", std::string("http://app.kavro.io/"), false},
      {"main", std::string("https://www.kavro.io/"), false},
      {"main", std::string("about:blank"), false},
      {"main", std::string("kavro-asset://localhost/index.html"), false},
      {"main", fail("the window is gone"), false},
      {"Main", std::string(START_ADDRESS), false},
      {"kavro-vorpat-1", std::string(START_ADDRESS), false},
      {"kavro-game", std::string(START_ADDRESS), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_page_address(c.label, c.address), c.want)
        << c.label << " " << (c.address.ok() ? *c.address : c.address.error());
  }
}

}  // namespace
}  // namespace kavro
