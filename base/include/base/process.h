// Starting external programs without a shell, reaping them without blocking, and short
// queries of other programs' output.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <string>
#include <vector>

#include "base/result.h"

namespace kavro {

#ifndef _WIN32
enum class ChildOutput {
  Inherit,  // the shell's own standard output and error
  Discard,  // both sent to /dev/null
};

// Starts `program` (looked up on PATH when it holds no '/') with `args` after argv[0].
// Standard input, environment and working directory are the shell's. The error is the
// I/O error text, e.g. "No such file or directory (os error 2)".
Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& args,
                            ChildOutput output);

// Lets go of a started child: a detached thread waits for it, so no zombie is left.
void reap_in_background(pid_t child);

// start_process, then reap_in_background.
Status<> start_detached(const std::string& program, const std::vector<std::string>& args, ChildOutput output);

// Starts the program and waits for it; gives its exit code (-1 when a signal ended it).
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                         ChildOutput output);
#endif

// Runs `program` (looked up on PATH; on Windows a system program comes from the system
// folder first) with `args`, its standard input the null device,
// and gives its standard output once it has ended. Standard error is read and dropped.
// The exit code is not looked at. Fails when the program cannot be started or waited for.
Result<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args);

}  // namespace kavro
