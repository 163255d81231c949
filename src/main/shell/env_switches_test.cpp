/*
 * Runs the switch setter from four starting environments and checks that an absent variable
 * becomes "1" while a present one, even "0" or empty, keeps its value.
 */
#include "shell/env_switches.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace kavro {
namespace {

TEST(WebkitSwitches, SetWhenAbsentKeptWhenPresent) {
  struct Case {
    const char* dmabuf;  // nullptr: absent
    const char* compositing;
    std::string dmabuf_after;
    std::string compositing_after;
  };
  const Case cases[] = {
      {nullptr, nullptr, "1", "1"},
      {"0", nullptr, "0", "1"},
      {nullptr, "0", "1", "0"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    // Each case sets or clears both variables, because what the case before left in the
    // environment would count as present.
    for (auto [name, value] : {std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf},
                               std::pair{"WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing}}) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
    apply_webkit_switches();
    // Stops on an absent variable, since the comparisons below cannot take a null pointer.
    ASSERT_NE(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    ASSERT_NE(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
    EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_after);
    EXPECT_EQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing_after);
  }
}

}  // namespace
}  // namespace kavro
