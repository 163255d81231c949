#include "base/quote.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"

namespace kavro {
namespace {

TEST(QuoteText, ScriptLiteralsByTheTable) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"https://app.kavro.io/app/x?a=1&b=2", R"("https://app.kavro.io/app/x?a=1&b=2")"},
      {"a\\b\"c'd", R"("a\\b\"c'd")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      // NUL before a digit would read back as an octal escape.
      {std::string("\0"
                   "1",
                   2),
       R"("\u{0}1")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      // Format characters (ZWNJ, BOM), separators other than U+0020.
      {"x\u200cy\ufeff", R"("x\u{200c}y\u{feff}")"},
      {"a b\u00a0c\u3000", R"("a b\u{a0}c\u{3000}")"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      // Private use, unassigned, noncharacter.
      {"\ue000\U0010FFFD\ufffe", R"("\u{e000}\u{10fffd}\u{fffe}")"},
      // Grapheme-extending marks: a combining acute, Persian kasra, ZWJ (also Cf).
      {"e\u0301 \u0650", R"("e\u{301} \u{650}")"},
      // Printable non-ASCII stays itself.
      {"\u0641\u0627 \U0001F4E1 \u00e9", "\"\u0641\u0627 \U0001F4E1 \u00e9\""},
      // Bytes that are not UTF-8.
      {"a\xff"
       "b\xc3",
       R"("a\u{fffd}b\u{fffd}")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_text(c.input, Quoting::Script), c.quoted) << c.input;
}

// A JavaScript engine reads the literals back as the original text.
TEST(QuoteText, NodeReadsScriptLiteralsBackAsTheOriginal) {
  const std::string inputs[] = {
      "https://app.kavro.io/app/booking-slotra?standalone=1&sv=1.0.0.17",
      std::string("q\"\\'\t\r\n") + '\0' + "7\x01 \u00a0\u200c\u2028\u2029e\u0301\U0001F4E1</script>",
      "\u0641\u0627",
  };
  nlohmann::json expected = nlohmann::json::array();
  std::string program = "const out=[";
  for (const std::string& input : inputs) {
    program += quote_text(input, Quoting::Script) + ",";
    expected.push_back(input);
  }
  program += "];process.stdout.write(JSON.stringify(out));";
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "kavro_quote_test.js";
  std::ofstream(file) << program;
  Result<std::string> output = run_for_output("node", {file.string()});
  std::filesystem::remove(file);
  if (!output) GTEST_SKIP() << "node is not available: " << output.error();
  EXPECT_EQ(nlohmann::json::parse(*output), expected);
}

// Failure texts show the same escapes; only NUL before a digit and bytes that are not
// UTF-8 are written as they read.
TEST(QuoteText, MessagesDifferOnlyInNulAndBadBytes) {
  EXPECT_EQ(quote_text("a\"b\\\u0301\t", Quoting::Message), quote_text("a\"b\\\u0301\t", Quoting::Script));
  EXPECT_EQ(quote_text(std::string("\0"
                                   "1",
                                   2),
                       Quoting::Message),
            R"("\01")");
  EXPECT_EQ(quote_text("a\xff", Quoting::Message), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace kavro
