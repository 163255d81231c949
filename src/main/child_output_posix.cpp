/*
 * Spawns the program with its output streams on two pipes, reads both to their end and then waits
 * for the process. The parent closes its own write ends before reading, and waits only after
 * reading, because a child blocked on a full pipe would not exit. Pipe has no destructor, so
 * run_for_output closes the descriptors by hand before it returns.
 */
#include "src/main/child_output.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/io_error.h"

extern char** environ;

namespace kavro {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

void close_fd(int& fd) {
  // The -1 left behind makes a second call on the same variable do nothing.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps the original ends out of the new program; the copies made by dup2 stay
  // open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{fds[0], fds[1]};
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
        // poll skips a negative descriptor, so a finished stream is left alone while the other
        // goes on.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      if (i == 0) out.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

Result<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) {
    close_fd(out_pipe->read_end);
    close_fd(out_pipe->write_end);
    return fail(err_pipe.error());
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe->write_end, STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, that pipe would not reach end of file and drain would not
  // return.
  close_fd(out_pipe->write_end);
  close_fd(err_pipe->write_end);
  // posix_spawnp returns its error number, so errno is not consulted here.
  if (spawn_error != 0) {
    close_fd(out_pipe->read_end);
    close_fd(err_pipe->read_end);
    return fail(os_error_text(spawn_error));
  }

  std::string output;
  drain(out_pipe->read_end, err_pipe->read_end, output);
  close_fd(out_pipe->read_end);
  close_fd(err_pipe->read_end);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return output;
}

}  // namespace kavro
