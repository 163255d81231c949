// The command-line sign-in modes: report or clear the shared sign-in without a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavro {

enum class CliMode { SigninState, Signout };

// Whole-argument, case-sensitive match over every argument; the state report wins.
std::optional<CliMode> find_cli_mode(const std::vector<std::string>& args);

// Runs the mode, prints its line and gives the process exit code (0, or 2 when a
// sign-out fails).
int run_cli_mode(CliMode mode);

}  // namespace kavro
