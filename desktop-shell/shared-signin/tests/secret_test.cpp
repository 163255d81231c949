#include "shared_signin/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace kavro::signin {
namespace {

// What can be seen from outside: no second holder keeps the bytes. (The overwrite before
// the memory is released cannot be read back without reading freed memory.)
TEST(SecretText, TakingOverOrMovingLeavesNoCopyBehind) {
  std::string plain = "short";  // held in the string's own buffer, which a move keeps
  SecretText taken(std::move(plain));
  EXPECT_EQ(taken, "short");
  EXPECT_TRUE(plain.empty());

  SecretText moved(std::move(taken));
  EXPECT_EQ(moved, "short");
  EXPECT_TRUE(taken.empty());

  SecretText assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(assigned.view(), "short");

  SecretText copy = assigned;  // a copy is its own secret
  assigned = SecretText("other");
  EXPECT_EQ(copy, "short");
  EXPECT_EQ(copy, std::string("short"));
}

}  // namespace
}  // namespace kavro::signin
