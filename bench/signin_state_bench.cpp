// "--kavro-signin-state" as a whole process, beside an empty program started the same
// way, so that what the executable loads before it works shows. Goal: median < 100 ms.
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

static double median_ms(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  posix_spawn_file_actions_destroy(&actions);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int main(int argc, char** argv) {
#ifdef KAVRO_STATE_PROGRAM
  std::string program = argc > 1 ? argv[1] : KAVRO_STATE_PROGRAM;
#else
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_signin_state PROGRAM\n");
    return 64;
  }
  std::string program = argv[1];
#endif
  const int runs = 31;
  double empty = median_ms({KAVRO_EMPTY_PROGRAM}, runs);
  double state = median_ms({program, "--kavro-signin-state"}, runs);
  std::printf("--kavro-signin-state: median %.2f ms over %d runs (goal < 100 ms) [%s]\n", state, runs,
              program.c_str());
  std::printf("empty program:        median %.2f ms over %d runs (reference)\n", empty, runs);
  return 0;
}
