/*
 * Pins down host parsing with tables that pair an input with its expected text, or with none where
 * parsing must fail. Addresses are compared after serialising, so a wrong row can come from either
 * the parser or the serialiser. The last test drives parse_host, where the same text can give
 * different hosts depending on the opaque flag. The tests share no state and can run in any order.
 */
#include "weburl/host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace weburl {
namespace {

TEST(Ipv6, SerialisesWithTheFirstLongestZeroRunCompressed) {
  struct Case {
    const char* input;
    std::optional<std::string> serialised;
  };
  const Case cases[] = {
      {"0:0:0:0:0:0:0:0", "::"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},  // a lone zero is never compressed
      {"0:f:0:0:f:f:0:0", "0:f::f:f:0:0"},     // first of two equal runs
      {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},       // longest run, not the first
      {"ABCD:0EF0::", "abcd:ef0::"},
      {"::1.2.3.4", "::102:304"},
      {"1:2:3:4:5:6:255.255.255.255", "1:2:3:4:5:6:ffff:ffff"},
      {"::", "::"},
      {":", std::nullopt},
      {":1", std::nullopt},
      {"1:", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"12345::", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"::1.2.3.4.5", std::nullopt},
      {"::01.2.3.4", std::nullopt},
      {"::256.2.3.4", std::nullopt},
      {"::.1.2.3", std::nullopt},
      {"::1.2..3", std::nullopt},
      {"::1.2.3.4:1", std::nullopt},
      {"g::", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto address = parse_ipv6(c.input);
    if (!c.serialised) {
      EXPECT_FALSE(address.has_value()) << c.input;
      // A row that expects failure has no address to serialise, so it must not reach the
      // dereference below.
      continue;
    }
    // ASSERT leaves the whole test here, because dereferencing an empty optional is undefined; the
    // rows after a failing one are then not checked.
    ASSERT_TRUE(address.has_value()) << c.input;
    EXPECT_EQ(serialize_ipv6(*address), *c.serialised) << c.input;
  }
}

// The last part fills all the bytes the earlier parts leave. In "1.16777215" it has three bytes,
// and 16777215 is 2^24 - 1, the largest value that fits; 16777216 must fail.
TEST(Ipv4, ParsesEveryNumberForm) {
  struct Case {
    const char* input;
    std::optional<std::string> serialised;
  };
  const Case cases[] = {
      {"0", "0.0.0.0"},
      {"0x", "0.0.0.0"},
      {"0X10.0", "16.0.0.0"},
      {"010.0.0.1", "8.0.0.1"},
      {"0.0.0.0x", "0.0.0.0"},
      {"08", std::nullopt},  // octal with an 8
      {"0xg", std::nullopt},
      {"1.2.3.4.", "1.2.3.4"},
      {"1.2.3.4..", std::nullopt},  // only one trailing empty part is dropped
      {"1..2", std::nullopt},
      {"1.16777215", "1.255.255.255"},
      {"1.16777216", std::nullopt},
      {"255.255.65535", "255.255.255.255"},
      {"256.1", std::nullopt},
      {"0xffffffff", "255.255.255.255"},
      {"0x100000000", std::nullopt},
      {"00000000000000000000000000001", "0.0.0.1"},
      {"18446744073709551617", std::nullopt},  // would wrap a 64-bit number to 1
      {"0x10000000000000001", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto address = parse_ipv4(c.input);
    if (!c.serialised) {
      EXPECT_FALSE(address.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(address.has_value()) << c.input;
    EXPECT_EQ(serialize_ipv4(*address), *c.serialised) << c.input;
  }
}

TEST(Ipv4, EndsInANumber) {
  // "a.09" counts as a number although 9 is no octal digit: a last part made up of decimal digits
  // is enough, whether or not it parses.
  for (const char* yes : {"1", "a.1", "a.1.", "a.0x", "a.0X1f", "a.09", "0x"}) {
    EXPECT_TRUE(ends_in_a_number(yes)) << yes;
  }
  // One trailing dot is ignored, so "a.1." above is a number, but "a.1.." still ends in an empty
  // part and is not.
  for (const char* no : {"a", ".", "a.", "1.a", "a.0xg", "a.1a", "a.1..", ""}) {
    EXPECT_FALSE(ends_in_a_number(no)) << no;
  }
}

TEST(DomainToAscii, AppliesUts46NonTransitionally) {
  struct Case {
    const char* input;
    std::optional<std::string> ascii;
  };
  // Some literals are split because a \x escape takes in every hex digit that follows: "\x8Db"
  // would be read as one oversized escape.
  const Case cases[] = {
      {"Example.COM", "example.com"},
      {"XN--NXASMQ6B", "xn--nxasmq6b"},
      {"fa\xC3\x9F", "xn--fa-hia"},
      {"\xCF\x82", "xn--3xa"},  // final sigma stays
      {"\xE2\x84\xAA", "k"},    // Kelvin sign maps to k
      {"a\xE2\x80\x8D"
       "b",
       std::nullopt},                                             // ZWJ outside its joining context
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e"},  // ZWJ after a virama
      {"\xD7\x90"
       "a",
       std::nullopt},                 // Bidi: RTL label with an LTR letter
      {"\xD9\xAC", std::nullopt},     // Bidi rule 1: starts with an Arabic digit
      {"-x-", "-x-"},                 // CheckHyphens is off
      {"a..b.", "a..b."},             // VerifyDnsLength is off
      {"\xC3\xBC..b", "xn--tda..b"},  // ...also on the IDNA path
      {"a<b", std::nullopt},
      {"a%b", std::nullopt},
      {"a\x7F"
       "b",
       std::nullopt},
      {"\xEF\xBF\xBD", std::nullopt},
      {"\xC2\xAD", std::nullopt},  // maps to the empty string
      {"xn--a", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto ascii = domain_to_ascii(c.input);
    if (!c.ascii) {
      EXPECT_FALSE(ascii.has_value()) << c.input << " gave " << ascii.value_or("");
      continue;
    }
    ASSERT_TRUE(ascii.has_value()) << c.input;
    EXPECT_EQ(*ascii, *c.ascii) << c.input;
  }
}

TEST(ParseHost, OpaqueHostsAreEncodedNotMapped) {
  // Comparing an optional with a string also fails when the optional is empty, so these lines need
  // no separate has_value check.
  EXPECT_EQ(parse_host("EXAMPLE%2Ecom", true), "EXAMPLE%2Ecom");
  EXPECT_EQ(parse_host("fa\xC3\x9F\x01", true), "fa%C3%9F%01");
  EXPECT_EQ(parse_host("0xffffffff", true), "0xffffffff");
  EXPECT_EQ(parse_host("", true), "");
  // Brackets select the IPv6 parser even for an opaque host, so the address is still normalised.
  EXPECT_EQ(parse_host("[0:0::1]", true), "[::1]");
  EXPECT_FALSE(parse_host("a b", true).has_value());
  EXPECT_FALSE(parse_host("[::1", true).has_value());
  EXPECT_EQ(parse_host("0xffffffff", false), "255.255.255.255");
  // Percent-decoding comes before the number check: "%30" becomes "0", which then parses as an
  // IPv4 address.
  EXPECT_EQ(parse_host("%30", false), "0.0.0.0");
  // Once the last part is a number the host must be valid IPv4; "example" is not, and there is no
  // falling back to a domain.
  EXPECT_FALSE(parse_host("example.255", false).has_value());
  EXPECT_FALSE(parse_host("[", false).has_value());
}

}  // namespace
}  // namespace weburl
