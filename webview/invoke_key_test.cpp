/*
 * Checks that a key is 32 lower-case hex digits and that two successive calls give different keys.
 */
#include <gtest/gtest.h>

#include "webview/webview.h"

namespace webview {
namespace {

TEST(InvokeKey, FreshHex128Bits) {
  std::string a = make_invoke_key(), b = make_invoke_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace webview
