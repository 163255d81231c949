/*
 * Checks the two parts of window setup that need no window: turning a launch address into a URL or
 * the asset, and deriving the registry key from the package identity.
 */
#include "shell/setup.h"

#include <gtest/gtest.h>

#include "app/identity.h"

namespace kavro {
namespace {

TEST(WindowAddress, WebAddressesParseOthersAreThePlaceholder) {
  struct Case {
    std::string launch;
    std::variant<std::string, webview::Asset> address;
  };
  const Case cases[] = {
      {std::string(START_ADDRESS), std::string(START_ADDRESS)},
      {"https://app.kavro.io", std::string("https://app.kavro.io/")},
      {"https://APP.kavro.io:443/a b", std::string("https://app.kavro.io/a%20b")},
      {"HTTPS://app.kavro.io/", webview::Asset{"index.html"}},
      {"", webview::Asset{"index.html"}},
      {"kavro-asset://localhost/index.html", webview::Asset{"index.html"}},
  };
  for (const Case& c : cases) {
    auto address = window_address_for(c.launch);
    // Stops here on a mismatch, since std::get below would throw for the wrong alternative.
    ASSERT_EQ(address.index(), c.address.index()) << c.launch;
    if (auto* url = std::get_if<std::string>(&address)) {
      EXPECT_EQ(*url, std::get<std::string>(c.address));
    } else {
      EXPECT_EQ(std::get<webview::Asset>(address).path, "index.html");
    }
  }
}

// Both inputs pass the "http" prefix test and then fail to parse.
TEST(WindowAddressDeathTest, HttpThatDoesNotParseIsABrokenInvariant) {
  EXPECT_DEATH(window_address_for("http://"), "^invalid start address\n$");
  EXPECT_DEATH(window_address_for("httpnot a url"), "^invalid start address\n$");
}

TEST(BootLangConfigFromIdentity, ThisPackageQueriesOneKey) {
  const BootLangConfig config = boot_lang_config(build_context().identity);
  EXPECT_EQ(boot_lang_registry_keys(config),
            std::vector<std::string>{"HKCU\\Software\\kavro\\Kavro-booking-slotra"});
}

}  // namespace
}  // namespace kavro
