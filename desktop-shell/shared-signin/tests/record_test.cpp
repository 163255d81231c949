/*
 * Checks the rules for a stored sign-in record: which ids and tokens it may hold, the exact JSON
 * text it is written as, and which texts are read back as a record. The writer is held to one
 * compact form, while the reader is tested with two long tables of accepted and refused texts. The
 * reader may be lenient about member order, unknown members and the array form, but not about
 * types, ranges, duplicates of its own members or anything after the value. The tests work on
 * values in memory and need neither a host nor a keyring.
 */
#include "shared_signin/record.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/signin.h"

namespace kavro::signin {
namespace {

// Exactly the shortest length accepted, so a higher minimum would break nearly all of these tests
// at once.
const std::string TOKEN = "abcdefghijklmnop";  // 16 characters

TEST(SharedRecord, MakeValidatesUserIdAndToken) {
  struct Case {
    std::string user_id, token;
    bool valid;
  };
  // The lengths come in pairs on both sides of a limit: 64 and 65 for the id, 4096 and 4097 for
  // the token, and 15 against the 16 of TOKEN. The refused rows break one rule at a time, so a
  // failure points at that rule.
  const Case cases[] = {
      {std::string(64, 'u'), std::string(4096, 't'), true},
      {"user_1-A", "Az09+-./=_~xxxxxxx", true},
      {std::string(65, 'u'), TOKEN, false},
      {"", TOKEN, false},
      {"user.name", TOKEN, false},
      {"user", std::string(15, 't'), false},
      {"user", std::string(4097, 't'), false},
      {"user", "abcdefgh ijklmnop", false},
      {"user", "abcdefghijklmnop\n", false},
      {"usér", TOKEN, false},
  };
  for (const auto& c : cases) {
    auto record = make_shared_record(c.user_id, c.token);
    EXPECT_EQ(record.has_value(), c.valid) << c.user_id << " / " << c.token.substr(0, 20);
    if (record) {
      EXPECT_EQ(record->v, 1);
      // In milliseconds this lies in September 2020. A clock read in seconds, at about 1.7
      // thousand million, would fail.
      EXPECT_GT(record->updated_at, 1'600'000'000'000);
    }
  }
}

TEST(SharedRecord, TokenCharset) {
  // The empty text passes because this function looks at characters only; length is left to the
  // record's own check.
  EXPECT_TRUE(token_charset_ok(""));
  EXPECT_TRUE(token_charset_ok("aZ09+-./=_~"));
  // The NUL case is built with a length, since "\0" as a literal would make an empty string and
  // test nothing but the valid "a".
  for (std::string bad : std::vector<std::string>{" ", "%", "\"", "\\", ",", std::string(1, '\0'), "\x80"}) {
    EXPECT_FALSE(token_charset_ok("a" + bad)) << int(bad[0]);
  }
}

TEST(SharedRecord, JsonIsCompactInFixedOrderAndReadsBack) {
  // The negative time shows that updated_at is signed and is written and read without a lower
  // limit of zero.
  SharedRecord record{1, "u-1", TOKEN, -5};
  std::string text = shared_record_json(record).str();
  EXPECT_EQ(text, R"({"v":1,"user_id":"u-1","refresh_token":"abcdefghijklmnop","updated_at":-5})");
  EXPECT_EQ(parse_shared_record(text), record);
  // 53 characters of its own plus the digits and the two texts.
  SharedRecord today{1, "u", TOKEN, 1'700'000'000'000};
  // The 53 include the single digit of v. Then come 13 digits of time, 1 character of id and 16 of
  // token: 83 in all.
  EXPECT_EQ(shared_record_json(today).str().size(), 53u + 13 + 1 + TOKEN.size());
}

TEST(SharedRecord, LenientReaderAccepts) {
  const std::string t = TOKEN;
  struct Case {
    std::string text;
    std::int64_t updated_at;
  };
  // Rows without updated_at expect 0, and two rows carry the ends of the signed 64-bit range. In
  // the second row the nested "v" and "user_id" must not be taken for the record's own.
  const Case cases[] = {
      {R"({"updated_at":7,"refresh_token":")" + t + R"(","user_id":"u","v":1})", 7},
      {R"({"v":1,"x":{"v":2,"user_id":[1,{}]},"user_id":"u","y":[null,1.5],"refresh_token":")" + t + R"("})",
       0},
      {R"([1,"u",")" + t + R"("])", 0},
      {R"([1,"u",")" + t + R"(",-9223372036854775808])", INT64_MIN},
      {" \t\r\n{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"" + t +
           "\",\"updated_at\":9223372036854775807} \n",
       INT64_MAX},
      {R"({"v":1,"user_id":"\u0075","refresh_token":")" + t + R"("})", 0},  // escapes decoded
      {R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(","other":1,"other":2})", 0},
      // Lone surrogates are valid JSON grammar: skipped in any other member, name or value.
      {R"({"v":1,"x":"\ud800","user_id":"u","\udfff":["a\ud800b"],"refresh_token":")" + t + R"("})", 0},
      {R"({"v":1,"x":"\ud83d\ude00 \\ud800 \uDBFF","user_id":"u","refresh_token":")" + t + R"("})", 0},
      // Numbers beyond a double's range are JSON too: skipped like any other member.
      {R"({"x":1e400,"v":1,"y":[-1.5E+999,2],"user_id":"u","refresh_token":")" + t + R"(","z":"1e400"})", 0},
      {R"({"v":1,"x":)" + std::string(400, '9') + R"(,"user_id":"u","refresh_token":")" + t + R"("})", 0},
  };
  for (const auto& c : cases) {
    auto record = parse_shared_record(c.text);
    ASSERT_TRUE(record.has_value()) << c.text;
    EXPECT_EQ(record->user_id, "u");
    EXPECT_EQ(record->refresh_token, t);
    EXPECT_EQ(record->updated_at, c.updated_at) << c.text;
  }
}

TEST(SharedRecord, LenientReaderRejects) {
  const std::string t = TOKEN;
  // Pastes both values in as raw JSON, so a row can give a member the wrong type. An empty
  // updated_at leaves that member out.
  auto object = [&](const std::string& v, const std::string& updated_at) {
    return "{\"v\":" + v + ",\"user_id\":\"u\",\"refresh_token\":\"" + t + "\"" +
           (updated_at.empty() ? "" : ",\"updated_at\":" + updated_at) + "}";
  };
  // Among the versions, 1.0 and 1e0 equal 1 but are not written as integers, and 256 does not fit
  // in 8 bits. The two times just past the 64-bit limits are the neighbours of the values accepted
  // above. The NUL rows give explicit lengths, because a C string would end at the NUL and drop
  // the very bytes being tested.
  const std::string cases[] = {
      R"({"v":1,"user_id":"u","user_id":"u","refresh_token":")" + t + R"("})",
      R"({"v":1,"v":1,"user_id":"u","refresh_token":")" + t + R"("})",
      object("2", ""),
      object("\"1\"", ""),
      object("1.0", ""),
      object("1e0", ""),
      object("256", ""),
      object("1e400", ""),
      object("1", "1e400"),
      object("1", std::string(400, '9')),
      // A huge number run into another is no JSON number at all.
      R"({"x":17-1e999,"v":1,"user_id":"u","refresh_token":")" + t + R"("})",
      R"({"x":[1e999.5],"v":1,"user_id":"u","refresh_token":")" + t + R"("})",
      object("-1", ""),
      object("null", ""),
      object("true", ""),
      object("1", "null"),
      object("1", "1.5"),
      object("1", "9223372036854775808"),
      object("1", "-9223372036854775809"),
      object("1", "\"5\""),
      object("1", "{}"),
      object("1", "") + "x",
      object("1", "") + " {}",
      object("1", "") + ",",
      R"({"user_id":"u","refresh_token":")" + t + R"("})",  // no v
      R"({"v":1,"refresh_token":")" + t + R"("})",          // no user_id
      R"({"v":1,"user_id":"u"})",                           // no token
      R"({"v":1,"user_id":5,"refresh_token":")" + t + R"("})",
      R"({"v":1,"user_id":"u","refresh_token":["x"]})",
      R"({"v":1,"user_id":"u.x","refresh_token":")" + t + R"("})",  // invalid id
      R"({"v":1,"user_id":"u","refresh_token":"short"})",           // short token
      R"([1,"u"])",
      R"([1,"u",")" + t + R"(",0,0])",
      R"([1,"u",")" + t + R"(",null])",
      R"([[1],"u",")" + t + R"("])",
      "",
      "   ",
      "null",
      "1",
      R"("text")",
      "{",
      "{}",
      "[]",
      "{\"v\":1,\"user_id\":\"u\",\"refresh_token\":\"" + t + "\"} // comment",
      // Only white space around the value: no byte-order mark, nothing after a NUL byte.
      "\xEF\xBB\xBF" + object("1", ""),
      object("1", "") + std::string("\0junk", 5),
      object("1", "") + std::string(1, '\0'),
      std::string(1, '\0') + object("1", ""),
      // A lone surrogate where the record needs its text.
      R"({"v":1,"user_id":"u\ud800","refresh_token":")" + t + R"("})",
      R"({"v":1,"user_id":"u","refresh_token":")" + t + R"(\udc00"})",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_shared_record(text).has_value()) << text;
}

// The same two names are expected of make_signin_context in the operations tests. Changing them
// would leave records already stored under the old names out of reach.
TEST(SharedRecord, VaultIdsAreTheSettingAndShared) {
  VaultIds ids = vault_ids();
  EXPECT_EQ(ids.service, "io.kavro.desktop.signin");
  EXPECT_EQ(ids.account, "shared");
}

}  // namespace
}  // namespace kavro::signin
