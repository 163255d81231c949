/*
 * Starts child processes and collects their exit status. start_process gives back a pid that its
 * caller must see waited for, or the ended child stays a zombie while this process runs.
 * start_detached leaves that wait to a background thread, and run_and_wait does it in the calling
 * thread.
 */
#include "src/main/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/io_error.h"

extern char** environ;

namespace kavro {

namespace {

// Waits for `child`; gives its wait status, or -1.
int wait_for(pid_t child) {
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so EINTR tries again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& args,
                            ChildOutput output) {
  std::vector<char*> argv;
  // Two extra slots: the program name in front and the null pointer that ends the list. The
  // entries point into program and args, which outlive the spawn call.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == ChildOutput::Discard) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Runtime threads block every signal and the toolkit may ignore some: the child
  // starts with an empty mask and default dispositions for the signals that matter.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  // posix_spawnp returns the error number instead of setting errno, and searches PATH when the
  // name has no slash.
  const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(os_error_text(error));
  return child;
}

void reap_in_background(pid_t child) {
  std::thread([child] { wait_for(child); }).detach();
}

Status<> start_detached(const std::string& program, const std::vector<std::string>& args, ChildOutput output) {
  auto child = start_process(program, args, output);
  if (!child) return fail(std::move(child).error());
  reap_in_background(*child);
  return ok();
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args, ChildOutput output) {
  auto child = start_process(program, args, output);
  if (!child) return fail(std::move(child).error());
  const int status = wait_for(*child);
  if (status < 0) return fail(last_os_error_text());
  // A child ended by a signal gives -1 as a successful result, while a failed start or wait is an
  // error. Exit code 3 gives 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kavro
