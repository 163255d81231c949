/*
 * Runs the access decision end to end through access_allows, so glob matching, pattern reading and
 * address parsing are exercised together rather than one by one. A call gives true only when
 * command, label and address all pass. The tests therefore hold two of them at passing values
 * while they vary the third, and a changed result points to the part under test. The tables are
 * built inside the tests, which share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "webview/webview.h"

namespace webview {
namespace {

// The application's table: three label globs, its own pages and three remote patterns.
AccessTable app_table() {
  AccessTable table;
  // The last two globs end in "*", which also takes the empty run: "private-" passes, while
  // "kavro-vorpat" lacks the final dash and does not.
  table.window_label_globs = {"main", "kavro-vorpat-*", "private-*"};
  table.allow_local = true;
  // The app and www hosts also fall under the wildcard entry, so their rows pass by either one.
  // Hosts such as "shop.kavro.io" pass by the wildcard alone, and the bare domain by none.
  table.remote_patterns = {"https://app.kavro.io", "https://www.kavro.io", "https://*.kavro.io"};
  // Names are compared whole and by case, so the ":" and "|" in the last one have no special
  // meaning.
  table.allowed_commands = {"kavro_window_ctl", "zerv_devtools", "plugin:app|version"};
  return table;
}

struct Case {
  const char* command;
  const char* label;
  const char* address;
  bool allowed;
};

// Rows that expect false differ from a passing call in one respect, so a wrong result shows which
// condition failed.
TEST(AccessAllows, DecidesByCommandLabelAndPage) {
  const Case cases[] = {
      // Pages of the maker's hosts.
      {"kavro_window_ctl", "main", "https://app.kavro.io/app/booking-slotra?standalone=1", true},
      {"kavro_window_ctl", "main", "https://APP.Kavro.IO:8443/x#y", true},
      {"kavro_window_ctl", "main", "https://www.kavro.io/", true},
      {"kavro_window_ctl", "main", "https://a.b.c.kavro.io/deep", true},
      {"kavro_window_ctl", "main", "https://user:pw@shop.kavro.io/", true},
      {"kavro_window_ctl", "main", "https://kavro.io/", false},  // the bare domain
      {"kavro_window_ctl", "main", "https://.kavro.io/", false},
      {"kavro_window_ctl", "main", "http://app.kavro.io/", false},  // not https
      {"kavro_window_ctl", "main", "https://evil.example/", false},
      {"kavro_window_ctl", "main", "https://kavro.io.evil.example/", false},
      {"kavro_window_ctl", "main", "https://evilkavro.io/", false},
      {"kavro_window_ctl", "main", "wss://app.kavro.io/", false},
      // The layer's own pages; the offline page shown from a string has no such address.
      {"kavro_window_ctl", "main", "kavro-asset://localhost/index.html", true},
      {"kavro_window_ctl", "main", "kavro-asset://elsewhere/index.html", false},
      {"kavro_window_ctl", "main", "about:blank", false},
      {"kavro_window_ctl", "main", "", false},
      {"kavro_window_ctl", "main", "not a url", false},
      // Labels.
      {"kavro_window_ctl", "kavro-game", "https://app.kavro.io/", false},
      {"kavro_window_ctl", "private-x", "https://app.kavro.io/", true},
      {"kavro_window_ctl", "private-", "https://app.kavro.io/", true},
      {"kavro_window_ctl", "kavro-vorpat-1", "https://app.kavro.io/", true},
      {"kavro_window_ctl", "kavro-vorpat", "https://app.kavro.io/", false},
      {"kavro_window_ctl", "Main", "https://app.kavro.io/", false},
      {"kavro_window_ctl", "mainly", "https://app.kavro.io/", false},
      {"kavro_window_ctl", "", "https://app.kavro.io/", false},
      // Commands: exact names only; a granted name with no handler still passes here.
      {"zerv_devtools", "main", "https://app.kavro.io/", true},
      {"plugin:app|version", "main", "https://app.kavro.io/", true},
      {"KAVRO_WINDOW_CTL", "main", "https://app.kavro.io/", false},
      {"kavro_signin_mint", "main", "https://app.kavro.io/", false},
  };
  const AccessTable table = app_table();
  // EXPECT_EQ does not stop the loop, so one run reports every wrong row, and the message names
  // its inputs.
  for (const Case& c : cases)
    EXPECT_EQ(access_allows(table, c.command, c.label, c.address), c.allowed)
        << c.command << " from \"" << c.label << "\" at " << c.address;
}

TEST(AccessAllows, LabelGlobs) {
  struct GlobCase {
    const char* glob;
    const char* label;
    bool matches;
  };
  // The glob has to cover the whole label: "a*" fails on "ba" because nothing may come before the
  // "a", and "a*b*c" fails on "acb" because no "c" follows the "b".
  const GlobCase cases[] = {
      {"*", "", true},         {"*", "anything", true}, {"a*b*c", "abc", true}, {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false}, {"**", "x", true},       {"a*", "ba", false},    {"*a", "ba", true},
      {"x?", "xy", false},  // only "*" is special
      {"x?", "x?", true},
  };
  for (const GlobCase& c : cases) {
    AccessTable table;
    table.window_label_globs = {c.glob};
    // Admits the asset address used below without any remote pattern, so only the glob can decide
    // the result.
    table.allow_local = true;
    table.allowed_commands = {"c"};
    EXPECT_EQ(access_allows(table, "c", c.label, asset_origin() + "/index.html"), c.matches)
        << c.glob << " vs \"" << c.label << "\"";
  }
}

TEST(AccessAllows, UnsupportedPatternsAdmitNothing) {
  for (const char* pattern :
       {"http://app.kavro.io", "https://app.kavro.io:443", "https://app.kavro.io/app/*", "https://*kavro.io",
        "https://app.*.io", "https://", "https://*.", "app.kavro.io"}) {
    AccessTable table;
    // Label and command both pass and allow_local stays false, so an admitted address could only
    // come from the pattern.
    table.window_label_globs = {"*"};
    table.remote_patterns = {pattern};
    table.allowed_commands = {"c"};
    // An exact host, a host below it and a plain http page, to catch a pattern read too broadly in
    // any of these ways.
    for (const char* address : {"https://app.kavro.io/", "https://x.app.kavro.io/", "http://app.kavro.io/"})
      EXPECT_FALSE(access_allows(table, "c", "main", address)) << pattern << " admitted " << address;
  }
}

TEST(AccessAllows, PatternPathWildcardsAndLocalSwitch) {
  AccessTable table;
  table.window_label_globs = {"*"};
  table.remote_patterns = {"https://App.Kavro.io/", "https://*.example.org/*"};
  table.allowed_commands = {"c"};
  EXPECT_TRUE(access_allows(table, "c", "w", "https://app.kavro.io/any/path?q#f"));
  EXPECT_TRUE(access_allows(table, "c", "w", "https://a.example.org/x"));
  EXPECT_FALSE(access_allows(table, "c", "w", "https://example.org/x"));
  // Without allow_local the layer's own pages are not admitted.
  EXPECT_FALSE(access_allows(table, "c", "w", asset_origin() + "/index.html"));
}

}  // namespace
}  // namespace webview
