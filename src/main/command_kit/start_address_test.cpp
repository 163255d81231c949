#include "command_kit/start_address.h"

#include <gtest/gtest.h>

#include "app/identity.h"

namespace kavro {
namespace {

TEST(StartAddress, FirstArgumentOnTheStartHostIsKeptAsGiven) {
  const std::string built_in(START_ADDRESS);
  struct Case {
    std::vector<std::string> args;
    std::string start;
  };
  const Case cases[] = {
      {{"kavro"}, built_in},
      {{}, built_in},
      {{"kavro", "https://app.kavro.io:8443/app/other?x=1#f"}, "https://app.kavro.io:8443/app/other?x=1#f"},
      {{"kavro", "HTTPS://APP.KAVRO.IO/app/booking-slotra"}, "HTTPS://APP.KAVRO.IO/app/booking-slotra"},
      {{"kavro", "https://app.kavro.io"}, "https://app.kavro.io"},
      {{"kavro", " https://app.kavro.io/a\tb "}, " https://app.kavro.io/a\tb "},
      {{"kavro", "https://user:pw@app.kavro.io/"}, "https://user:pw@app.kavro.io/"},
      {{"kavro", "https://app.kavro.io./"}, built_in},
      {{"kavro", "http://app.kavro.io/app/booking-slotra"}, built_in},
      {{"kavro", "https://www.kavro.io/app/booking-slotra"}, built_in},
      {{"kavro", "https://kavro.io/"}, built_in},
      {{"kavro", "wss://app.kavro.io/"}, built_in},
      {{"kavro", "app.kavro.io/app/booking-slotra"}, built_in},
      {{"kavro", "--KAVRO-SIGNOUT"}, built_in},
      {{"kavro", "--kavro-signout=1"}, built_in},
      {{"kavro", ""}, built_in},
      {{"kavro", "https://[::1]/"}, built_in},
      {{"kavro", "other", "https://app.kavro.io/app/x"}, built_in},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_start_address(c.args), c.start) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(StartAddress, BeginsWithHttp) {
  EXPECT_TRUE(begins_with_http("http"));
  EXPECT_TRUE(begins_with_http("https://app.kavro.io"));
  EXPECT_TRUE(begins_with_http("httpfoo"));
  EXPECT_FALSE(begins_with_http("HTTPS://app.kavro.io"));
  EXPECT_FALSE(begins_with_http("htt"));
  EXPECT_FALSE(begins_with_http(""));
  EXPECT_FALSE(begins_with_http(" https://app.kavro.io"));
}

}  // namespace
}  // namespace kavro
