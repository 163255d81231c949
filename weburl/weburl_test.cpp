#include "weburl/weburl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace weburl {
namespace {

struct HrefCase {
  std::string input;
  std::optional<std::string> href;  // none: the parse fails
};

void PrintTo(const HrefCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class HrefTest : public testing::TestWithParam<HrefCase> {};

TEST_P(HrefTest, SerialisesAsTheStandardSays) {
  const auto& [input, expected] = GetParam();
  const auto url = parse(input);
  if (!expected) {
    EXPECT_FALSE(url.has_value()) << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), *expected);
}

// Scheme, separators and the whitespace the parser drops.
INSTANTIATE_TEST_SUITE_P(
    Schemes, HrefTest,
    testing::Values(HrefCase{"HTTP://EXAMPLE.COM", "http://example.com/"},
                    HrefCase{"https:example.org", "https://example.org/"},
                    HrefCase{"https:\\\\example.org\\a\\b", "https://example.org/a/b"},
                    HrefCase{"https://////example.com///", "https://example.com///"},
                    HrefCase{"a+B-c.9:x", "a+b-c.9:x"}, HrefCase{"1a:x", std::nullopt},
                    HrefCase{"example", std::nullopt}, HrefCase{"", std::nullopt},
                    HrefCase{"http://", std::nullopt}, HrefCase{"\x01 http://x/ \x1f\x00", "http://x/"},
                    HrefCase{"ht\ttp://x\r\n/a\tb", "http://x/ab"},
                    HrefCase{"\xEF\xBB\xBFhttp://x/", std::nullopt},  // a byte-order mark is not trimmed
                    HrefCase{"http:/\\/x", "http://x/"}));

INSTANTIATE_TEST_SUITE_P(
    Credentials, HrefTest,
    testing::Values(HrefCase{"https://user:password@example.org/", "https://user:password@example.org/"},
                    HrefCase{"http://:@x/", "http://x/"}, HrefCase{"http://user:@x/", "http://user@x/"},
                    HrefCase{"http://:pass@x/", "http://:pass@x/"},
                    HrefCase{"http://a@b@c/", "http://a%40b@c/"},
                    HrefCase{"http://a:b:c@d/", "http://a:b%3Ac@d/"},
                    HrefCase{"http://us er:\xC3\xBC;=@x/", "http://us%20er:%C3%BC%3B%3D@x/"},
                    HrefCase{"http://user@/", std::nullopt}, HrefCase{"http://@/x", std::nullopt},
                    HrefCase{"sc://@/", std::nullopt}, HrefCase{"http://a/b@c/", "http://a/b@c/"},
                    HrefCase{"http://a\\b@c/", "http://a/b@c/"},  // "\" ends a special authority
                    HrefCase{"sc://a\\b@c/", "sc://a%5Cb@c/"}));  // but not a non-special one

INSTANTIATE_TEST_SUITE_P(
    Hosts, HrefTest,
    testing::Values(
        HrefCase{"https://EXAMPLE.com./", "https://example.com./"},
        HrefCase{"http://ex%41mple.com/", "http://example.com/"},
        HrefCase{"https://exa%23mple.org/", std::nullopt}, HrefCase{"https://ex ample.org/", std::nullopt},
        HrefCase{"http://a^b/", std::nullopt}, HrefCase{"http://a%00b/", std::nullopt},
        HrefCase{"http://a*b_c/", "http://a*b_c/"},
        HrefCase{"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},  // no transitional mapping
        HrefCase{"http://\xE2\x98\x95.example/", "http://xn--53h.example/"},
        HrefCase{"http://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xE3\x80\x82"
                 "com/",
                 "http://abc.com/"},
        HrefCase{"http://%ef%bc%85/", std::nullopt},  // fullwidth % maps to a forbidden %
        HrefCase{"http://a\xC2\xAD"
                 "b/",
                 "http://ab/"},                      // soft hyphen maps to nothing
        HrefCase{"http://\xC2\xAD/", std::nullopt},  // ...and then nothing is left
        HrefCase{"http://%ff/", std::nullopt},       // decodes to ill-formed UTF-8, then U+FFFD
        HrefCase{"http://xn--nxasmq6b/", "http://xn--nxasmq6b/"}, HrefCase{"http://xn--/", std::nullopt},
        HrefCase{"http://xn--zz-/", std::nullopt},        // ACE label that decodes to ASCII only
        HrefCase{"http://1\xD7\x90.com/", std::nullopt},  // Bidi rule 1: RTL label starts with a digit
        HrefCase{"http://\xD7\x90\xD7\x91.com/", "http://xn--4dbc.com/"},
        HrefCase{"http://a..b/", "http://a..b/"},
        HrefCase{"http://ab--cd/", "http://ab--cd/"},  // hyphens are not checked
        HrefCase{"sc://EXAMPLE/", "sc://EXAMPLE/"}, HrefCase{"sc://\xC3\xB1/", "sc://%C3%B1/"},
        HrefCase{"sc://a%zz/", "sc://a%zz/"}, HrefCase{"sc:// /", std::nullopt},
        HrefCase{"sc://a^b/", std::nullopt}, HrefCase{"sc://", "sc://"}, HrefCase{"sc://?q", "sc://?q"}));

INSTANTIATE_TEST_SUITE_P(
    Ipv4, HrefTest,
    testing::Values(HrefCase{"http://0x7f.1/", "http://127.0.0.1/"},
                    HrefCase{"http://0177.0.0.1/", "http://127.0.0.1/"},
                    HrefCase{"http://2130706433/", "http://127.0.0.1/"},
                    HrefCase{"http://1.2.3.4./", "http://1.2.3.4/"},
                    HrefCase{"http://0x/", "http://0.0.0.0/"}, HrefCase{"http://%30/", "http://0.0.0.0/"},
                    HrefCase{"http://1.2.65535/", "http://1.2.255.255/"},
                    HrefCase{"http://4294967295/", "http://255.255.255.255/"},
                    HrefCase{"http://4294967296/", std::nullopt},
                    HrefCase{"http://999999999999999999999999/", std::nullopt},
                    HrefCase{"http://256.0.0.1/", std::nullopt}, HrefCase{"http://1.2.3.4.5/", std::nullopt},
                    HrefCase{"http://09/", std::nullopt},
                    HrefCase{"http://foo.09/", std::nullopt},  // ends in a number, so must be IPv4
                    HrefCase{"http://foo.0x/", std::nullopt},
                    HrefCase{"http://1.2.3.x/", "http://1.2.3.x/"},  // does not end in a number
                    HrefCase{"http://0x.0xg/", "http://0x.0xg/"}, HrefCase{"sc://0x7f.1/", "sc://0x7f.1/"}));

INSTANTIATE_TEST_SUITE_P(Ipv6, HrefTest,
                         testing::Values(HrefCase{"http://[0:0::1]/", "http://[::1]/"},
                                         HrefCase{"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
                                         HrefCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
                                         HrefCase{"http://[2001:DB8::1]:8080/", "http://[2001:db8::1]:8080/"},
                                         HrefCase{"http://[::1]x/", std::nullopt},
                                         HrefCase{"http://[::1%5D/", std::nullopt},
                                         HrefCase{"http://[::%31]/", std::nullopt},
                                         HrefCase{"http://[www.example.com]/", std::nullopt},
                                         HrefCase{"sc://[::1]:99/", "sc://[::1]:99/"},
                                         HrefCase{"sc://[1:2]/", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Ports, HrefTest,
    testing::Values(HrefCase{"http://x:80/", "http://x/"}, HrefCase{"https://x:80/", "https://x:80/"},
                    HrefCase{"ws://x:80/", "ws://x/"}, HrefCase{"wss://x:443/", "wss://x/"},
                    HrefCase{"ftp://x:21/", "ftp://x/"}, HrefCase{"sc://x:80/", "sc://x:80/"},
                    HrefCase{"http://x:00080/", "http://x/"}, HrefCase{"http://x:0/", "http://x:0/"},
                    HrefCase{"http://x:65535/", "http://x:65535/"}, HrefCase{"http://x:65536/", std::nullopt},
                    HrefCase{"http://x:99999999999999999999/", std::nullopt},
                    HrefCase{"http://x:/", "http://x/"}, HrefCase{"https://example.com:demo", std::nullopt},
                    HrefCase{"http://:80/", std::nullopt}, HrefCase{"file://x:1/", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Paths, HrefTest,
    testing::Values(HrefCase{"https://example.com/././foo", "https://example.com/foo"},
                    HrefCase{"https://EXAMPLE.com/../x", "https://example.com/x"},
                    HrefCase{"http://x/a/%2e/b/%2E%2e/c", "http://x/a/c"},
                    HrefCase{"http://x/a/.%2e", "http://x/"}, HrefCase{"http://x/a/b/.", "http://x/a/b/"},
                    HrefCase{"http://x/a/..%2f", "http://x/a/..%2f"},
                    HrefCase{"http://x/.../", "http://x/.../"}, HrefCase{"http://x\\a\\..\\b", "http://x/b"},
                    HrefCase{"http://x/ \"<>`{}|^", "http://x/%20%22%3C%3E%60%7B%7D|%5E"},
                    HrefCase{"http://x/\xC3\xA4\x7F", "http://x/%C3%A4%7F"},
                    HrefCase{"https://example/%?%#%", "https://example/%?%#%"},
                    HrefCase{"sc://x/a\\..\\b", "sc://x/a\\..\\b"},
                    HrefCase{"sc://x/..", "sc://x/"},  // the empty segment stays: the path is "/"
                    HrefCase{"sc:/..", "sc:/"},
                    HrefCase{"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
                    HrefCase{"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
                    HrefCase{"sc:/a/../b", "sc:/b"}));

INSTANTIATE_TEST_SUITE_P(
    OpaquePaths, HrefTest,
    testing::Values(HrefCase{"urn:isbn:9780307476463", "urn:isbn:9780307476463"},
                    HrefCase{"data:text/plain,a b\x01\xC3\xA4", "data:text/plain,a b%01%C3%A4"},
                    HrefCase{"a:b ?x", "a:b%20?x"},  // a space before "?" or "#" is encoded
                    HrefCase{"a:b  #x", "a:b %20#x"},
                    HrefCase{"a:b  ", "a:b"},  // trailing spaces are trimmed first
                    HrefCase{"a:\"<>`^{}", "a:\"<>`^{}"}, HrefCase{"sc:\\../", "sc:\\../"},
                    HrefCase{"mailto:x@y?subject=a b#c d", "mailto:x@y?subject=a%20b#c%20d"}));

INSTANTIATE_TEST_SUITE_P(
    FileUrls, HrefTest,
    testing::Values(HrefCase{"file:", "file:///"}, HrefCase{"file:a", "file:///a"},
                    HrefCase{"file:..", "file:///"}, HrefCase{"file:///C|/demo", "file:///C:/demo"},
                    HrefCase{"file:C|", "file:///C:"},
                    HrefCase{"file://C:/x", "file:///C:/x"},  // a drive letter, not a host
                    HrefCase{"file://host/C|/x", "file://host/C:/x"},
                    HrefCase{"file:///C:/../..", "file:///C:/"},  // ".." never removes the drive
                    HrefCase{"file:///C%3A/..", "file:///"},      // an encoded colon is no drive letter
                    HrefCase{"file:///a:b/../x", "file:///x"},    // nor is a longer segment
                    HrefCase{"file:///ab:/../x", "file:///x"}, HrefCase{"file://loc%61lhost/", "file:///"},
                    HrefCase{"file://LOCALHOST/x", "file:///x"},
                    HrefCase{"file://localhost./", "file://localhost./"},
                    HrefCase{"file:\\\\server\\share", "file://server/share"},
                    HrefCase{"file://1.2.3.4/", "file://1.2.3.4/"}, HrefCase{"file://x?q#f", "file://x/?q#f"},
                    HrefCase{"file://user@host/", std::nullopt}, HrefCase{"file:/.//p", "file:////p"}));

INSTANTIATE_TEST_SUITE_P(
    QueriesAndFragments, HrefTest,
    testing::Values(HrefCase{"http://x/?a b'\"<>`{}", "http://x/?a%20b%27%22%3C%3E`{}"},
                    HrefCase{"sc://x/?a b'\"<>", "sc://x/?a%20b'%22%3C%3E"},  // ' only in special queries
                    HrefCase{"http://x/?\xC3\xA4#\xC3\xA4", "http://x/?%C3%A4#%C3%A4"},
                    HrefCase{"http://x/# \"<>`'{}", "http://x/#%20%22%3C%3E%60'{}"},
                    HrefCase{"http://x/?#?#", "http://x/?#?#"}, HrefCase{"http://x?", "http://x/?"},
                    HrefCase{"http://x#", "http://x/#"},
                    HrefCase{"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"}));

// Ill-formed UTF-8 reads as U+FFFD, one per maximal ill-formed subpart, as a browser decodes.
INSTANTIATE_TEST_SUITE_P(
    ByteInput, HrefTest,
    testing::Values(HrefCase{"http://x/\xFF", "http://x/%EF%BF%BD"},
                    HrefCase{"http://x/\xE2\x82"
                             "A",
                             "http://x/%EF%BF%BDA"},
                    HrefCase{"http://x/\xED\xA0\x80", "http://x/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
                    HrefCase{"http://x/?\xC0\xAF#\xF0\x9F\x92", "http://x/?%EF%BF%BD%EF%BF%BD#%EF%BF%BD"},
                    HrefCase{"http://\xFF/", std::nullopt}));

TEST(Url, KeepsComponentsApart) {
  const auto url = parse("HTTPS://u:p@App.Kavro.IO:8443/a/b?c=d#e");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "app.kavro.io");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "c=d");
  EXPECT_EQ(url->fragment, "e");
  EXPECT_TRUE(url->special());

  const auto opaque = parse("mailto:someone@example.org");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->path, "someone@example.org");
  EXPECT_FALSE(opaque->query.has_value());
  EXPECT_FALSE(opaque->special());

  const auto empty_query = parse("http://x/?#");
  ASSERT_TRUE(empty_query.has_value());
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->fragment, "");
  EXPECT_FALSE(empty_query->port.has_value());
}

TEST(Url, HostIsTheSerialisedFormForSameHostChecks) {
  const auto plain = parse("https://app.kavro.io/x");
  ASSERT_TRUE(plain.has_value());
  for (const char* same :
       {"HTTPS://APP.KAVRO.IO", " https://app.kavro.io:8443/y ", "https://app.k\tavro.io",
        "https://ap%70.kavro.io/", "https://app.kavro.io\xE3\x80\x82", "https://user@app.kavro.io"}) {
    const auto url = parse(same);
    ASSERT_TRUE(url.has_value()) << same;
    if (std::string(same) == "https://app.kavro.io\xE3\x80\x82") {
      EXPECT_EQ(url->host, "app.kavro.io.") << same;  // a trailing dot is a different host
    } else {
      EXPECT_EQ(url->host, plain->host) << same;
    }
  }
  const auto lookalike = parse("https://app.kavro.io.evil.example/");
  ASSERT_TRUE(lookalike.has_value());
  EXPECT_NE(lookalike->host, plain->host);
}

struct OriginCase {
  std::string input;
  std::string origin;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }

class OriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, SerialisesTheOrigin) {
  const auto url = parse(GetParam().input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->origin(), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, OriginTest,
    testing::Values(OriginCase{"https://u:p@example.com:443/a?b#c", "https://example.com"},
                    OriginCase{"http://example.com:8080/", "http://example.com:8080"},
                    OriginCase{"ws://[::1]:80/", "ws://[::1]"}, OriginCase{"ftp://x:2121/", "ftp://x:2121"},
                    OriginCase{"file:///etc/passwd", "null"}, OriginCase{"sc://host/", "null"},
                    OriginCase{"data:text/plain,x", "null"},
                    OriginCase{"blob:https://whatwg.org/d0360e2f", "https://whatwg.org"},
                    OriginCase{"blob:https://a:8/x", "https://a:8"}, OriginCase{"blob:ftp://a/x", "null"},
                    OriginCase{"blob:blob:https://a/", "null"}, OriginCase{"blob:not a url", "null"}));

TEST(FormUrlencode, EncodesAllButAlphanumericsAndFourMarks) {
  EXPECT_EQ(form_urlencode("aZ09*-._"), "aZ09*-._");
  EXPECT_EQ(form_urlencode("a b+c&d=e"), "a+b%2Bc%26d%3De");
  EXPECT_EQ(form_urlencode("!'()~/:?#[]@$,;%"), "%21%27%28%29%7E%2F%3A%3F%23%5B%5D%40%24%2C%3B%25");
  EXPECT_EQ(form_urlencode("\xE2\x82\xAC\n"), "%E2%82%AC%0A");
  EXPECT_EQ(form_urlencode("\xFF"), "%EF%BF%BD");
  EXPECT_EQ(form_urlencode(""), "");
}

}  // namespace
}  // namespace weburl
