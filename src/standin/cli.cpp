/*
 * Finds no mode in any arguments; running one only returns 0.
 */
#include "src/main/cli_modes.h"

namespace kavro {
std::optional<CliMode> find_cli_mode(const std::vector<std::string>&) { return std::nullopt; }
int run_cli_mode(CliMode) { return 0; }
}  // namespace kavro
