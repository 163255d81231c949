/*
 * Checks the hand-off address in three steps: start_path reduces an address to the path, query and
 * fragment after its host, percent_encode escapes text for a query, and handoff_url joins the
 * results with a ticket and an origin.
 */
#include "shared_signin/url.h"

#include <gtest/gtest.h>

namespace kavro::signin {
namespace {

TEST(HandOff, StartPath) {
  // White space around the address is dropped, Unicode spaces included, and a result always begins
  // with a slash, even for empty input.
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/app/booking-slotra?standalone=1&sv=1.0.0.17",
       "/app/booking-slotra?standalone=1&sv=1.0.0.17"},
      {"https://h/app/x?y=1#top", "/app/x?y=1#top"},
      {"https://h", "/"},
      {"https://h?x=1", "/?x=1"},
      {"https://h#top", "/#top"},
      {"https://h//a//b", "/a//b"},
      {"https://h///", "/"},
      {"  https://h/p \n", "/p"},
      {"\u00A0https://h/p\u3000", "/p"},
      {"/app/x", "/app/x"},
      {"app/x", "/x"},
      {"?a=1", "/?a=1"},
      {"//h/p", "/h/p"},
      {"/p?u=https://h/y", "/y"},
      {"https://user:pw@h:8443/a?b#c", "/a?b#c"},
      {"", "/"},
      {"   ", "/"},
  };
  for (const auto& [address, path] : cases) EXPECT_EQ(start_path(address), path) << address;
}

TEST(HandOff, PercentEncode) {
  // Escapes are made per UTF-8 byte, so é gives two; the explicit length 2 keeps the NUL byte in
  // the last input.
  const std::pair<std::string, std::string> cases[] = {
      {" ", "%20"},
      {"/", "%2F"},
      {"?", "%3F"},
      {"=", "%3D"},
      {"&", "%26"},
      {"+", "%2B"},
      {"%", "%25"},
      {"\u00e9", "%C3%A9"},
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

TEST(HandOff, AddressOfTheBuiltInStart) {
  std::string ticket = "Tk-0123456789._~abc";
  // The path's own ?, = and & must be escaped, or its sv would become a parameter of the outer
  // address.
  EXPECT_EQ(
      handoff_url(ticket, start_path("https://app.kavro.io/app/booking-slotra?standalone=1&sv=1.0.0.17"),
                  "https://app.kavro.io"),
      "https://app.kavro.io/api/sso/session?ticket=Tk-0123456789._~abc&next="
      "%2Fapp%2Fbooking-slotra%3Fstandalone%3D1%26sv%3D1.0.0.17");
  EXPECT_EQ(handoff_url("a b", "/", "http://127.0.0.1:9"),
            "http://127.0.0.1:9/api/sso/session?ticket=a%20b&next=%2F");
}

}  // namespace
}  // namespace kavro::signin
