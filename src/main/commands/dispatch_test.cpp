#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include "commands/command_table.h"

namespace kavro {
namespace {

TEST(CommandTable, HasTheShellsCommandsWithTheirKinds) {
  struct Case {
    const char* name;
    bool asynchronous;
  } cases[] = {
      {"tts_stop", false},           {"tts_speak", false},          {"tts_available", false},
      {"kavro_gate_open", false},    {"kavro_gate_show", false},    {"kavro_app_ready", false},
      {"kavro_open_app_window", false}, {"kavro_window_ctl", true}, {"kavro_open_window", true},
      {"kavro_update_begin", false}, {"kavro_update_chunk", false}, {"kavro_update_install", false},
      {"kavro_signin_state", false}, {"kavro_signin_mint", true},     {"kavro_signin_share", true},
      {"kavro_signin_forget", true}, {"kavro_signin_forget_here", true},
  };
  for (const auto& c : cases) {
    const CommandEntry* entry = find_command(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(std::holds_alternative<AsyncCommand>(entry->run), c.asynchronous) << c.name;
  }
}

TEST(Dispatch, DeclinesNamesItDoesNotHaveWithoutReplying) {
  // The layer answers these "Command ... not found"; dispatch must not touch the call.
  for (const char* name : {"zerv_devtools", "zerv_private_window", "zerv_set_options", "TTS_STOP", "tts_stop ",
                           "kavro_signin_State", "kavro_signin", "", "plugin:event|listen"}) {
    webview::Invoke invoke{name, webview::Json::object(), webview::Window(nullptr), webview::Responder(nullptr)};
    EXPECT_FALSE(dispatch_command(invoke)) << name;
    EXPECT_EQ(invoke.command, name);
  }
}

}  // namespace
}  // namespace kavro
