#include "base/process.h"

#include <gtest/gtest.h>

namespace kavro {
namespace {

TEST(RunForOutput, GivesStandardOutputOnly) {
  Result<std::string> out = run_for_output("sh", {"-c", "printf 'a b'; printf err >&2; printf ' c'; exit 3"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "a b c");
}

TEST(RunForOutput, ArgumentsArePassedWhole) {
  Result<std::string> out = run_for_output("printf", {"%s|", "two words", "back\\slash", ""});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "two words|back\\slash||");
}

TEST(RunForOutput, StandardInputIsEmpty) {
  Result<std::string> out = run_for_output("cat", {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "");
}

// Far more than a pipe holds, on both streams at once: reading one only would stall.
TEST(RunForOutput, ReadsBothStreamsMeanwhile) {
  Result<std::string> out = run_for_output(
      "sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size(), 1000000u);
  EXPECT_EQ(out->find_first_not_of('o'), std::string::npos);
}

TEST(RunForOutput, MissingProgramFails) {
  Result<std::string> out = run_for_output("kavro-no-such-program", {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kavro
