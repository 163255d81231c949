/*
 * Compares whole script texts, which pins the order of the globals, their quoting and the line
 * ends, then searches the embedded script for its web domain.
 */
#include "scripts/page_script.h"

#include <string>

#include <gtest/gtest.h>

namespace kavro {
namespace {

TEST(WindowScripts, PrefixLinesThenTheFixedScript) {
  const std::string main = main_window_script("https://app.kavro.io", std::string("fa"));
  const std::string expected_prefix =
      "window.__KV_PANEL_URL=\"https://app.kavro.io\";\nwindow.__KV_BOOT_LANG=\"fa\";\n";
  EXPECT_EQ(main, expected_prefix + std::string(PAGE_STARTUP_SCRIPT));

  // No language still yields the second line, with empty quotes.
  EXPECT_TRUE(main_window_script("x", std::nullopt)
                  .starts_with("window.__KV_PANEL_URL=\"x\";\nwindow.__KV_BOOT_LANG=\"\";\n"));
  EXPECT_EQ(panel_window_script("https://app.kavro.io/app/other"),
            "window.__KV_PANEL_URL=\"https://app.kavro.io/app/other\";\n" + std::string(PAGE_STARTUP_SCRIPT));
}

TEST(EmbeddedScripts, StartupScriptCarriesTheWebDomain) {
  // The placeholder must be gone and the domain present, so an empty script fails too.
  EXPECT_EQ(PAGE_STARTUP_SCRIPT.find("@KAVRO_WEB_DOMAIN@"), std::string_view::npos);
  EXPECT_NE(PAGE_STARTUP_SCRIPT.find("kavro.io"), std::string_view::npos);
}

}  // namespace
}  // namespace kavro
