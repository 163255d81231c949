// The shell's page commands by name.
//
// Adding a command: write its glue as one of the two shapes of command_kit/reply.h (read
// the inputs with the readers of command_kit/args.h, in the documented order; give the
// reply value or the failure text) and add one row to the table in dispatch.cpp.
#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "command_kit/reply.h"

namespace kavro {

struct CommandEntry {
  std::string_view name;
  std::variant<SyncCommand, AsyncCommand> run;
};

// The row whose name is byte-equal to `name`, or none.
const CommandEntry* find_command(std::string_view name);
// Every row.
std::span<const CommandEntry> command_table();

}  // namespace kavro
