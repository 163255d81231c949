/*
 * Checks the start-up thread from inside the callback it runs, which measures its own stack and
 * compares its thread with the caller's.
 */
#include "shell/shell_main.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include "app/identity.h"

namespace kavro {
namespace {

TEST(StartupThread, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  // Stays 0 if the thread's attributes cannot be read, so the size check below fails instead of
  // passing unnoticed.
  std::size_t stack_size = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  Result<webview::Context> context = build_context_on_startup_thread([&] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack_size);
      pthread_attr_destroy(&attr);
    }
    other_thread = !pthread_equal(pthread_self(), caller);
    return build_context();
  });
  ASSERT_TRUE(context) << context.error();
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack_size, 8u * 1024 * 1024);
  EXPECT_EQ(context->identity.product_name, "Kavro-booking-slotra");
}

}  // namespace
}  // namespace kavro
