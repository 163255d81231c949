// "--kavro-signin-state" as a whole process, beside `secret-tool lookup` of the same
// credential-store entry and an empty program, started the same way in turn (ABC, CBA, ...),
// so that the machine's load falls on all three alike. Prints one JSON line of medians.
//
//   bench_signin_state [PROGRAM [RUNS]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::vector<std::string> argv;
  std::vector<double> times;
};

bool run_once(Program& program, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (auto& a : program.argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  program.times.push_back(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
#ifdef KAVRO_STATE_PROGRAM
  std::string shell = argc > 1 ? argv[1] : KAVRO_STATE_PROGRAM;
#else
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_signin_state PROGRAM [RUNS]\n");
    return 64;
  }
  std::string shell = argv[1];
#endif
  const int runs = argc > 2 ? std::atoi(argv[2]) : 41;
  std::vector<Program> programs = {
      {{shell, "--kavro-signin-state"}, {}},
      {{"secret-tool", "lookup", "service", KAVRO_VAULT_SERVICE, "account", "shared"}, {}},
      {{KAVRO_EMPTY_PROGRAM}, {}},
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (int i = 0; i < runs + 1; ++i) {  // the first round warms the caches, uncounted
    for (std::size_t k = 0; k < programs.size(); ++k) {
      Program& program = programs[i % 2 == 0 ? k : programs.size() - 1 - k];
      if (!run_once(program, &actions)) {
        std::fprintf(stderr, "bench_signin_state: %s failed\n", program.argv[0].c_str());
        return 1;
      }
      if (i == 0) program.times.clear();
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  // The i-th runs of each stood side by side: their own ratios leave the drift out.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < programs[0].times.size(); ++i)
    ratios.push_back(programs[0].times[i] / programs[1].times[i]);
  std::printf(
      "{\"state_ms\": %.3f, \"secret_tool_ms\": %.3f, \"empty_ms\": %.3f, \"paired_ratio\": %.4f, "
      "\"runs\": %d, \"program\": \"%s\"}\n",
      median(programs[0].times), median(programs[1].times), median(programs[2].times), median(ratios), runs,
      shell.c_str());
  return 0;
}
