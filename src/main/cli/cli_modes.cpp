#include "cli/cli_modes.h"

#include <unistd.h>

#include <algorithm>

#include "shared_signin/operations.h"

namespace kavro {

std::optional<CliMode> find_cli_mode(const std::vector<std::string>& args) {
  auto given = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (given("--kavro-signin-state")) return CliMode::SigninState;
  if (given("--kavro-signout")) return CliMode::Signout;
  return std::nullopt;
}

// With no stream attached a line is lost and the exit code alone tells.
int run_cli_mode(CliMode mode) {
  // The whole context, also for the state report: the same order of building as always.
  signin::SigninContext ctx = signin::make_signin_context();
  if (mode == CliMode::SigninState) {
    signin::write_line(STDOUT_FILENO, std::string("shared sign-in: ") +
                                          (signin::shared_record_stored(ctx) ? "signed in" : "signed out"));
    return 0;
  }
  auto result = signin::forget_everywhere(ctx);
  if (!result) {
    signin::write_line(STDERR_FILENO,
                       "shared sign-in: sign-out failed (" + signin::failure_label(result.error()) + ")");
    return 2;
  }
  signin::write_line(STDOUT_FILENO, std::string("shared sign-in: signed out (") +
                                        (*result ? "record removed" : "no record") + ")");
  return 0;
}

}  // namespace kavro
