/*
 * Pins the exact text the JSON writers produce for awkward input, including markup, line
 * separators and broken UTF-8.
 */
#include <gtest/gtest.h>

#include "webview/script_json.h"

namespace webview {
namespace {

TEST(ScriptJson, CannotEndTheScriptEarly) {
  struct Case {
    nlohmann::json value;
    std::string written;
  };
  const Case cases[] = {
      {"</script><script>alert(1)</script>", R"("<\/script><script>alert(1)<\/script>")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {std::string("bad \xff byte"), R"("bad \ufffd byte")"},
      {"quote \" and \\ and \n", R"("quote \" and \\ and \n")"},
      {nlohmann::json{{"k", "</"}}, R"({"k":"<\/"})"},
      {nullptr, "null"},
      {1.5, "1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(script_json(c.value), c.written);
}

TEST(ScriptJson, SafeDumpReplacesInvalidUtf8) {
  EXPECT_EQ(safe_dump(nlohmann::json{{"err", std::string("x\xc3")}}), "{\"err\":\"x\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace webview
