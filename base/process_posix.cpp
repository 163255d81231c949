#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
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
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Where a child's standard streams go: inherited, the null device, or a descriptor.
struct Wiring {
  bool null_input = false;
  bool discard_output = false;
  int out_fd = -1;  // dup'ed onto standard output when set
  int err_fd = -1;  // dup'ed onto standard error when set
};

// The one spawner: runtime threads block every signal and the toolkit may ignore some,
// so the child starts with an empty mask and default dispositions for the signals that
// matter.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, const Wiring& wiring) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (wiring.null_input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (wiring.discard_output) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (wiring.out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, wiring.out_fd, STDOUT_FILENO);
  if (wiring.err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, wiring.err_fd, STDERR_FILENO);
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
  const int error = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(os_error_text(error));
  return child;
}

// An owned pipe; both ends close with it.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_write();
    if (read_end >= 0) ::close(read_end);
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

Status<> open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  pipe.read_end = fds[0];
  pipe.write_end = fds[1];
  return ok();
}

// Reads both pipes until both are closed, so that neither can fill up and stall the child.
void drain(int out_fd, int err_fd, std::string& out) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  char buffer[4096];
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      if (i == 0) out.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

Result<pid_t> start_process(const std::string& program, const std::vector<std::string>& args,
                            ChildOutput output) {
  return spawn(program, args, Wiring{.discard_output = output == ChildOutput::Discard});
}

void reap_in_background(pid_t child) {
  std::thread([child] { wait_for(child); }).detach();
}

Status<> start_detached(const std::string& program, const std::vector<std::string>& args,
                        ChildOutput output) {
  auto child = start_process(program, args, output);
  if (!child) return fail(std::move(child).error());
  reap_in_background(*child);
  return ok();
}

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                         ChildOutput output) {
  auto child = start_process(program, args, output);
  if (!child) return fail(std::move(child).error());
  const int status = wait_for(*child);
  if (status < 0) return fail(last_os_error_text());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args) {
  Pipe out;
  Pipe err;
  if (auto opened = open_pipe(out); !opened) return fail(std::move(opened).error());
  if (auto opened = open_pipe(err); !opened) return fail(std::move(opened).error());
  auto child =
      spawn(program, args, Wiring{.null_input = true, .out_fd = out.write_end, .err_fd = err.write_end});
  out.close_write();
  err.close_write();
  if (!child) return fail(std::move(child).error());

  std::string output;
  drain(out.read_end, err.read_end, output);
  if (wait_for(*child) < 0) return fail(last_os_error_text());
  return output;
}

}  // namespace kavro
