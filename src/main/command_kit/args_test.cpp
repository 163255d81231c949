#include "command_kit/args.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kavro {
namespace {

using webview::Json;

Json parse(const char* text) { return Json::parse(text); }

TEST(FoundValue, NamesEveryKindOfValue) {
  struct Case {
    const char* json;
    const char* found;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1`"},
      {"1e21", "floating point `1000000000000000000000`"},
      {"18446744073709551616", "floating point `18446744073709552000`"},
      {"-0.0", "floating point `-0`"},
      {"0.1", "floating point `0.1`"},
      {"1.2345e-7", "floating point `0.00000012345`"},
      {"123.456", "floating point `123.456`"},
      {"[1]", "sequence"},
      {"{}", "map"},
      {R"("plain")", R"(string "plain")"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("\n\r\t\u0000")", R"(string "\n\r\t\0")"},
      {R"("\u001b\u007f")", R"(string "\u{1b}\u{7f}")"},
      {R"("it's")", R"(string "it's")"},
      {R"("سلام 😀")", R"(string "سلام 😀")"},
      {R"("a\u00a0b\u200bc\u0301")", R"(string "a\u{a0}b\u{200b}c\u{301}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(found_value_text(parse(c.json)), c.found) << c.json;
  }
}

TEST(FoundValue, ExtremeFloatsKeepEveryDigitWithoutExponent) {
  const std::string smallest = plain_decimal(5e-324);
  EXPECT_EQ(smallest, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(plain_decimal(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(plain_decimal(0.0), "0");
  EXPECT_EQ(plain_decimal(-2.5), "-2.5");
  EXPECT_EQ(plain_decimal(100.0), "100");
}

struct Call {
  const char* body;
  const char* reply;  // "" when the read succeeds
};

template <class Reader>
void expect_failures(Reader reader, const char* key, std::initializer_list<Call> calls) {
  for (const auto& call : calls) {
    webview::InvokeBody body = parse(call.body);
    auto result = reader(CommandArgs{"cmd", body}, key);
    if (*call.reply == '\0') {
      EXPECT_TRUE(result.ok()) << call.body << ": " << (result.ok() ? "" : result.error());
    } else {
      ASSERT_FALSE(result.ok()) << call.body;
      EXPECT_EQ(result.error(), call.reply) << call.body;
    }
  }
}

TEST(ReadText, FailsForAbsentNullAndOtherTypes) {
  expect_failures(
      read_text, "text",
      {
          {R"({"text":"hi"})", ""},
          {R"({"text":""})", ""},
          {R"({})", "invalid args `text` for command `cmd`: command cmd missing required key text"},
          {R"(["text"])", "invalid args `text` for command `cmd`: command cmd missing required key text"},
          {R"("text")", "invalid args `text` for command `cmd`: command cmd missing required key text"},
          {R"({"text":null})",
           "invalid args `text` for command `cmd`: invalid type: null, expected a string"},
          {R"({"text":5})",
           "invalid args `text` for command `cmd`: invalid type: integer `5`, expected a string"},
          {R"({"text":["a"]})",
           "invalid args `text` for command `cmd`: invalid type: sequence, expected a string"},
          {R"({"Text":"hi"})",
           "invalid args `text` for command `cmd`: command cmd missing required key text"},
      });
  webview::InvokeBody body = parse(R"({"text":"hi","other":1})");
  EXPECT_EQ(read_text(CommandArgs{"cmd", body}, "text").value(), "hi");
}

TEST(ReadOptional, AbsentAndNullGiveNoValue) {
  for (const char* text : {R"({})", R"({"k":null})", R"([1,2])", R"(7)"}) {
    webview::InvokeBody body = parse(text);
    CommandArgs args{"cmd", body};
    EXPECT_EQ(read_optional_text(args, "k").value(), std::nullopt) << text;
    EXPECT_EQ(read_optional_u64(args, "k").value(), std::nullopt) << text;
    EXPECT_EQ(read_optional_f32(args, "k").value(), std::nullopt) << text;
    EXPECT_EQ(read_optional_f64(args, "k").value(), std::nullopt) << text;
  }
}

TEST(ReadOptionalU64, TakesOnlyNonNegativeIntegers) {
  expect_failures(
      read_optional_u64, "total",
      {
          {R"({"total":0})", ""},
          {R"({"total":18446744073709551615})", ""},
          {R"({"total":-1})",
           "invalid args `total` for command `cmd`: invalid value: integer `-1`, expected u64"},
          {R"({"total":1.5})",
           "invalid args `total` for command `cmd`: invalid type: floating point `1.5`, expected u64"},
          {R"({"total":1e3})",
           "invalid args `total` for command `cmd`: invalid type: floating point `1000`, expected u64"},
          {R"({"total":18446744073709551616})",
           "invalid args `total` for command `cmd`: invalid type: floating point `18446744073709552000`, "
           "expected u64"},
          {R"({"total":"5"})",
           "invalid args `total` for command `cmd`: invalid type: string \"5\", expected u64"},
          {R"({"total":true})",
           "invalid args `total` for command `cmd`: invalid type: boolean `true`, expected u64"},
      });
  webview::InvokeBody body = parse(R"({"total":18446744073709551615})");
  EXPECT_EQ(read_optional_u64(CommandArgs{"cmd", body}, "total").value(), UINT64_MAX);
}

TEST(ReadOptionalFloats, TakeAnyNumberAndRefuseOtherTypes) {
  expect_failures(read_optional_f32, "rate",
                  {
                      {R"({"rate":1})", ""},
                      {R"({"rate":-3})", ""},
                      {R"({"rate":1e300})", ""},
                      {R"({"rate":true})",
                       "invalid args `rate` for command `cmd`: invalid type: boolean `true`, expected f32"},
                      {R"({"rate":"1"})",
                       "invalid args `rate` for command `cmd`: invalid type: string \"1\", expected f32"},
                  });
  expect_failures(
      read_optional_f64, "width",
      {
          {R"({"width":-5})", ""},
          {R"({"width":0.5})", ""},
          {R"({"width":true})",
           "invalid args `width` for command `cmd`: invalid type: boolean `true`, expected f64"},
          {R"({"width":{}})", "invalid args `width` for command `cmd`: invalid type: map, expected f64"},
      });
  webview::InvokeBody body = parse(R"({"huge":1e300,"big":16777217,"half":0.1})");
  CommandArgs args{"cmd", body};
  EXPECT_TRUE(std::isinf(*read_optional_f32(args, "huge").value()));
  EXPECT_EQ(*read_optional_f32(args, "big").value(), 16777216.0f);
  EXPECT_EQ(*read_optional_f32(args, "half").value(), 0.1f);
  EXPECT_EQ(*read_optional_f64(args, "big").value(), 16777217.0);
}

TEST(Readers, BytesBodyFailsEveryPageArgument) {
  webview::InvokeBody body = webview::Bytes{{1, 2, 3}};
  CommandArgs args{"tts_speak", body};
  const std::string want =
      "invalid args `lang` for command `tts_speak`: command tts_speak expected a value for key lang but the "
      "IPC "
      "call used a bytes payload";
  EXPECT_EQ(read_optional_text(args, "lang").error(), want);
  EXPECT_FALSE(read_text(args, "text").ok());
  EXPECT_FALSE(read_optional_u64(args, "k").ok());
  EXPECT_FALSE(read_optional_f32(args, "k").ok());
  EXPECT_FALSE(read_optional_f64(args, "k").ok());
}

TEST(Readers, TextsKeptApartAreReadInPlaceAndFailLikeTheirJson) {
  const std::string piece(100000, 'Q');
  webview::InvokeBody body =
      webview::ArgsWithTexts{parse(R"({"total":5})"), {{"data", webview::Text{nullptr, piece}}}};
  CommandArgs args{"cmd", body};
  const auto data = read_text(args, "data");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->data(), piece.data()) << "the text was copied";
  EXPECT_EQ(data->size(), piece.size());
  EXPECT_EQ(read_optional_text(args, "data").value(), piece);
  EXPECT_EQ(read_optional_u64(args, "total").value(), 5u);

  webview::InvokeBody as_json = Json{{"data", piece}};
  EXPECT_EQ(read_optional_u64(args, "data").error(), read_optional_u64({"cmd", as_json}, "data").error());
  EXPECT_EQ(read_optional_f64(args, "data").error(), read_optional_f64({"cmd", as_json}, "data").error());
  EXPECT_EQ(webview::body_json(body), (Json{{"total", 5}, {"data", piece}}));
}

}  // namespace
}  // namespace kavro
