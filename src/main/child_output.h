// Runs a program and collects what it writes, for short queries of other programs.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace kavro {

// Runs `program` (looked up on PATH) with `args`, its standard input the null device,
// and gives its standard output once it has ended. Standard error is read and dropped.
// The exit code is not looked at. Fails when the program cannot be started or waited for.
Result<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args);

}  // namespace kavro
