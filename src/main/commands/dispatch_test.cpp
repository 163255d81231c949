#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/identity.h"
#include "commands/command_table.h"

namespace kavro {
namespace {

TEST(CommandTable, HasTheShellsCommandsWithTheirKinds) {
  struct Case {
    const char* name;
    bool asynchronous;
  } cases[] = {
      {"tts_stop", false},
      {"tts_speak", false},
      {"tts_available", false},
      {"kavro_gate_open", false},
      {"kavro_gate_show", false},
      {"kavro_app_ready", false},
      {"kavro_open_app_window", false},
      {"kavro_window_ctl", true},
      {"kavro_open_window", true},
      {"kavro_update_begin", false},
      {"kavro_update_chunk", false},
      {"kavro_update_install", false},
      {"kavro_signin_state", false},
      {"kavro_signin_mint", true},
      {"kavro_signin_share", true},
      {"kavro_signin_forget", true},
      {"kavro_signin_forget_here", true},
  };
  for (const auto& c : cases) {
    const CommandEntry* entry = find_command(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(std::holds_alternative<AsyncCommand>(entry->run), c.asynchronous) << c.name;
  }
}

// The access table grants every command the dispatcher answers, and the dispatcher
// answers every app command the table grants but the three that nobody answers.
TEST(CommandTable, AgreesWithTheAccessTable) {
  std::set<std::string> granted;
  for (const std::string& name : build_context().access.allowed_commands)
    if (!name.starts_with("plugin:")) granted.insert(name);
  std::set<std::string> answered;
  for (const CommandEntry& entry : command_table()) answered.insert(std::string(entry.name));
  std::set<std::string> granted_only, answered_only;
  for (const auto& name : granted)
    if (!answered.contains(name)) granted_only.insert(name);
  for (const auto& name : answered)
    if (!granted.contains(name)) answered_only.insert(name);
  EXPECT_EQ(granted_only,
            (std::set<std::string>{"zerv_devtools", "zerv_private_window", "zerv_set_options"}));
  EXPECT_EQ(answered_only, std::set<std::string>{});
  EXPECT_EQ(answered.size(), command_table().size()) << "a name twice in the dispatcher's table";
}

TEST(Dispatch, DeclinesNamesItDoesNotHaveWithoutReplying) {
  // The layer answers these "Command ... not found"; dispatch must not touch the call.
  for (const char* name : {"zerv_devtools", "zerv_private_window", "zerv_set_options", "TTS_STOP",
                           "tts_stop ", "kavro_signin_State", "kavro_signin", "", "plugin:event|listen"}) {
    webview::Invoke invoke{name, webview::Json::object(), webview::Window(nullptr),
                           webview::Responder(nullptr), ""};
    EXPECT_FALSE(dispatch_command(invoke)) << name;
    EXPECT_EQ(invoke.command, name);
  }
}

}  // namespace
}  // namespace kavro
