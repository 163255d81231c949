// Short queries of other programs on Windows, against cmd and a missing program.
#include <gtest/gtest.h>

#include "base/process.h"

namespace kavro {
namespace {

TEST(RunForOutputWindows, CapturesStandardOutputAndFailsForAMissingProgram) {
  auto output = run_for_output("cmd", {"/C", "echo out& echo err 1>&2"});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->substr(0, 3), "out");
  EXPECT_EQ(output->find("err"), std::string::npos);  // standard error is dropped

  // Standard input is the null device: a reader sees its end at once.
  auto empty = run_for_output("cmd", {"/C", "set /p line= & echo [%line%]"});
  ASSERT_TRUE(empty.ok());

  auto missing = run_for_output("kavro-no-such-program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace kavro
