#include "weburl/percent_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace weburl {
namespace {

// Each row names the ASCII a set encodes beyond C0 controls, DEL and non-ASCII.
TEST(EncodeSets, EncodeExactlyTheirCharacters) {
  struct Case {
    EncodeSet set;
    std::string encoded;
  };
  const Case cases[] = {
      {EncodeSet::c0_control, ""},
      {EncodeSet::fragment, " \"<>`"},
      {EncodeSet::query, " \"#<>"},
      {EncodeSet::special_query, " \"#'<>"},
      {EncodeSet::path, " \"#<>?^`{}"},
      {EncodeSet::userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::form_urlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
  };
  for (const auto& c : cases) {
    std::string encoded;
    for (int byte = 0x20; byte < 0x7F; ++byte) {
      if (in_encode_set(c.set, static_cast<unsigned char>(byte))) {
        encoded.push_back(static_cast<char>(byte));
      }
    }
    EXPECT_EQ(encoded, c.encoded) << static_cast<int>(c.set);
    for (int byte : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) {
      EXPECT_TRUE(in_encode_set(c.set, static_cast<unsigned char>(byte)))
          << static_cast<int>(c.set) << " " << byte;
    }
  }
}

TEST(PercentEncode, WritesUpperCaseHexOfUtf8Bytes) {
  EXPECT_EQ(percent_encode("Say what\xE2\x80\xBD", EncodeSet::userinfo), "Say%20what%E2%80%BD");
  EXPECT_EQ(percent_encode("a%b", EncodeSet::path), "a%b");
  EXPECT_EQ(percent_encode("a%b", EncodeSet::component), "a%25b");
  EXPECT_EQ(percent_encode("\xC3", EncodeSet::c0_control), "%EF%BF%BD");
  std::string plus;
  append_percent_encoded(plus, "a b+", EncodeSet::form_urlencoded, true);
  EXPECT_EQ(plus, "a+b%2B");
}

TEST(PercentDecode, DecodesOnlyWellFormedTriplets) {
  EXPECT_EQ(percent_decode("%25%s%1G"), "%%s%1G");
  EXPECT_EQ(percent_decode("\xE2\x80\xBD%25%2E"), "\xE2\x80\xBD%.");
  EXPECT_EQ(percent_decode("%41%6a%6A"), "Ajj");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("a%"), "a%");
}

}  // namespace
}  // namespace weburl
