/*
 * Checks the offline page from its parts up to the whole: the error line, the two kinds of
 * escaping and the filled template. The address literal is read back with a JSON parser, so the
 * test does not depend on how each character is escaped. The page tests cut elements out of the
 * finished HTML and compare them with the escaped text.
 */
#include "shell/offline_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "scripts/page_script.h"

namespace kavro {
namespace {

// Gives the text between the first `open` and the next `close`. When `open` is absent it gives a
// marker text, so the caller's comparison fails with a readable message.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t start = text.find(open);
  if (start == std::string::npos) return "<missing " + open + ">";
  const std::size_t end = text.find(close, start + open.size());
  return text.substr(start + open.size(), end - start - open.size());
}

TEST(OfflinePage, ErrorLine) {
  EXPECT_EQ(offline_error_line(13), "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 13");
  EXPECT_EQ(offline_error_line(0), "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 0");
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
  // before the minus sign applies.
  EXPECT_EQ(offline_error_line(-2147483647 - 1),
            "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error -2147483648");
}

TEST(OfflinePage, HtmlEscapingDoesNotEscapeItsOwnAmpersands) {
  EXPECT_EQ(escape_html_text("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
  // Text that already looks escaped is escaped again, so a reader of the page sees the same four
  // characters.
  EXPECT_EQ(escape_html_text("&lt;"), "&amp;lt;");
}

TEST(OfflinePage, AddressLiteralReadsBackAndCannotEndTheScript) {
  const std::string addresses[] = {
      std::string(START_ADDRESS),
      "https://app.kavro.io/a\"b\\c</script><!--d\ne\r\u2028\u2029\t\x01",
      "https://app.kavro.io/\u0641\u0627",
  };
  for (const std::string& address : addresses) {
    const std::string literal = script_json_string(address);
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), address);
    // "<" could end the script element and the others are line terminators, so none may appear raw
    // in the literal.
    for (const char* forbidden : {"<", "\n", "\r", "\u2028", "\u2029"}) {
      EXPECT_EQ(literal.find(forbidden), std::string::npos) << forbidden << " in " << literal;
    }
  }
  // The built-in address is carried as it is, its "&" included.
  EXPECT_EQ(script_json_string(START_ADDRESS), "\"" + std::string(START_ADDRESS) + "\"");
}

TEST(OfflinePage, FillsTheTemplate) {
  const std::string page =
      offline_page_html("A<b & \"c\"", 13, "https://app.kavro.io/x?a=1&b=\"2\"</script>");

  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"fa\" dir=\"rtl\">\n"));
  EXPECT_EQ(between(page, "<title>", "</title>"), "A&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(between(page, "<h1>", "</h1>"), "A&lt;b &amp; &quot;c&quot;");
  EXPECT_EQ(between(page, "<small>", "</small>"), offline_error_line(13));
  // Inside the script the address keeps its "&" as it is, while its quotes get backslashes and
  // only the "<" of "</script>" is rewritten.
  EXPECT_NE(page.find("\nvar U=\"https://app.kavro.io/x?a=1&b=\\\"2\\\"\\u003c/script>\";"
                      "function go(){location.replace(U);}\n"
                      "document.getElementById('r').onclick=go;setInterval(go,10000);\n</script>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

// Each inserted value holds the name of another insertion point. Filling the template by repeated
// replacement could expand one of them; here both must come out unchanged.
TEST(OfflinePage, InsertedTextIsNotSearchedForInsertionPoints) {
  const std::string page = offline_page_html("{{start_address}}", 7, "https://app.kavro.io/{{title}}");
  EXPECT_EQ(between(page, "<h1>", "</h1>"), "{{start_address}}");
  EXPECT_NE(page.find("var U=\"https://app.kavro.io/{{title}}\";"), std::string::npos);
}

}  // namespace
}  // namespace kavro
