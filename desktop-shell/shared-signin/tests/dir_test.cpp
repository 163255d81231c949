#include "shared_signin/dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "shared_signin/record.h"
#include "testing/signin.h"

namespace kavro::signin {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace fs = std::filesystem;

// Sets or unsets variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Moves a file's last-write time by offset from now.
void set_age(const fs::path& path, std::chrono::milliseconds age) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto when = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - age;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when).count();
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                       {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SigninDir, NameFromHomeHash) {
  EnvGuard env;
  env.set("KAVRO_SIGNIN_DIR", std::nullopt);
  env.set("XDG_RUNTIME_DIR", "/run/user/test");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "kavro-signin-84222325"},
      {"", "kavro-signin-84222325"},
      {"\xff\xfe", "kavro-signin-84222325"},  // not valid Unicode
      {"abc", "kavro-signin-0541574b"},
  };
  for (const auto& [home, name] : cases) {
    env.set("HOME", home);
    EXPECT_EQ(signin_dir(), fs::path("/run/user/test") / name) << home.value_or("(unset)");
  }
}

TEST(SigninDir, OverrideAndBase) {
  EnvGuard env;
  env.set("HOME", "abc");
  env.set("XDG_RUNTIME_DIR", "/run/user/test");
  env.set("KAVRO_SIGNIN_DIR", "relative/dir");
  EXPECT_EQ(signin_dir(), fs::path("relative/dir"));
  env.set("KAVRO_SIGNIN_DIR", "");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/test/kavro-signin-0541574b"));
  env.set("XDG_RUNTIME_DIR", "");
  env.set("TMPDIR", "/var/tmp/t");
  EXPECT_EQ(signin_dir(), fs::path("/var/tmp/t/kavro-signin-0541574b"));
  env.set("TMPDIR", std::nullopt);
  EXPECT_EQ(signin_dir(), fs::path("/tmp/kavro-signin-0541574b"));
}

TEST(SignOutStamp, Parse) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {" 1234\n", 1234}, {"+7", 7}, {"-5", -5}, {"\u00A01\u2029", 1},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"12a", 0}, {"1 2", 0}, {"+", 0}, {"-", 0}, {"", 0}, {"   ", 0}, {"+-5", 0},
      {"--5", 0}, {"9223372036854775808", 0}, {"0x10", 0}, {"\xff" "1", 0},
  };
  for (const auto& [text, stamp] : cases) EXPECT_EQ(parse_stamp(text), stamp) << text;
}

TEST(SignOutStamp, WriterAdvances) {
  TempDir tmp;
  fs::path dir = tmp / "a/b/signin";
  EXPECT_EQ(read_signed_out_at(dir), 0);  // missing file
  std::int64_t before = now_ms();
  write_signed_out_at(dir);  // makes the directory and its parents
  std::int64_t first = read_signed_out_at(dir);
  EXPECT_GE(first, before);
  EXPECT_LE(first, now_ms());
  EXPECT_EQ(read_text(dir / "signed-out-at"), std::to_string(first));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  const std::int64_t future = now_ms() + 3'600'000;
  write_text(dir / "signed-out-at", std::to_string(future));
  write_signed_out_at(dir);
  EXPECT_EQ(read_signed_out_at(dir), future + 1);

  write_text(dir / "signed-out-at", std::to_string(INT64_MAX));  // wraps, so now wins
  before = now_ms();
  write_signed_out_at(dir);
  EXPECT_GE(read_signed_out_at(dir), before);
}

TEST(SignOutStamp, DirectoryThatCannotBeMadeIsSwallowed) {
  TempDir tmp;
  write_text(tmp / "file", "x");  // a file where the directory's parent should be
  write_signed_out_at(tmp / "file/signin");
  EXPECT_EQ(read_signed_out_at(tmp / "file/signin"), 0);
  EXPECT_EQ(read_text(tmp / "file"), "x");
}

TEST(SharedSigninSwitch, OnlyZeroTurnsItOff) {
  EnvGuard env;
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"0", false}, {" 0 ", false}, {"0\n", false}, {"\u30000", false},
      {"00", true}, {"false", true}, {"off", true}, {"1", true}, {"", true}, {"\xff", true},
  };
  for (const auto& [value, on] : cases) {
    env.set("KAVRO_SHARED_SIGNIN", value);
    EXPECT_EQ(shared_signin_enabled(), on) << value.value_or("(unset)");
  }
}

// The directory may lie in the shared temporary folder: someone else's, or one others
// can write, is refused, and a planted link is never followed.
TEST(PrivateDir, ForeignOrOpenDirectoryIsRefused) {
  TempDir tmp;
  fs::path open_dir = tmp / "open";
  fs::create_directory(open_dir);
  chmod(open_dir.c_str(), 0777);
  EXPECT_FALSE(acquire_device_lock(open_dir, 0ms).ok());
  write_signed_out_at(open_dir);
  EXPECT_FALSE(fs::exists(open_dir / "signed-out-at"));
  write_text(open_dir / "signed-out-at", "99");
  EXPECT_EQ(read_signed_out_at(open_dir), 0);

  if (geteuid() == 0) {  // only root can hand a directory to another user
    fs::path foreign = tmp / "foreign";
    fs::create_directory(foreign, open_dir);
    chmod(foreign.c_str(), 0700);
    ASSERT_EQ(chown(foreign.c_str(), 54321, 54321), 0);
    EXPECT_FALSE(acquire_device_lock(foreign, 0ms).ok());
    write_signed_out_at(foreign);
    EXPECT_FALSE(fs::exists(foreign / "signed-out-at"));
  }
}

TEST(PrivateDir, LinksAreNotFollowed) {
  TempDir tmp;
  fs::path dir = tmp / "signin";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0700);
  fs::create_symlink(tmp / "victim-lock", dir / "device.lock");
  fs::create_symlink(tmp / "victim-stamp", dir / "signed-out-at");
  write_text(tmp / "victim-stamp", "5");

  EXPECT_FALSE(acquire_device_lock(dir, 0ms).ok());  // the link counts as a held lock
  EXPECT_FALSE(fs::exists(tmp / "victim-lock"));
  write_signed_out_at(dir);
  EXPECT_EQ(read_text(tmp / "victim-stamp"), "5");
  EXPECT_EQ(read_signed_out_at(dir), 0);
}

TEST(DeviceLock, AcquireWritesPidAndReleaseRemoves) {
  TempDir tmp;
  fs::path dir = tmp / "new/signin";
  auto lock = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), dir / "device.lock");
  EXPECT_EQ(read_text(lock->path()), std::to_string(getpid()));
  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(dir / "device.lock"));

  // A second release does nothing, also when someone else holds the file now.
  auto other = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(other.ok());
  lock->release();
  EXPECT_TRUE(fs::exists(dir / "device.lock"));
  fs::remove(dir / "device.lock");
  other->release();  // file already gone: no error
  EXPECT_FALSE(other->held());
}

TEST(DeviceLock, GoesWithItsHolderOnEveryPath) {
  TempDir tmp;
  fs::path dir = tmp / "signin";
  {
    auto lock = acquire_device_lock(dir, 0ms);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_TRUE(fs::exists(dir / "device.lock"));
  }
  EXPECT_FALSE(fs::exists(dir / "device.lock"));

  // A lock moved away holds nothing; the one it moved to releases once.
  auto first = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(first.ok());
  {
    DeviceLock moved = std::move(*first);
    EXPECT_FALSE(first->held());
    EXPECT_TRUE(moved.held());
  }
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  auto again = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(again.ok());
  first = Result<DeviceLock>(DeviceLock());  // the moved-from lock goes: the new holder's file stays
  EXPECT_TRUE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, NotADirectoryFailsAtOnce) {
  TempDir tmp;
  write_text(tmp / "file", "x");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(acquire_device_lock(tmp / "file", 5s).ok());
  EXPECT_FALSE(acquire_device_lock(tmp / "file/sub", 5s).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // no waiting on these
}

// Runs body in a child process and gives its exit code.
template <class F>
pid_t spawn_child(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(DeviceLock, ProcessesNeverHoldItTogether) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  const fs::path inside = tmp / "inside";
  const fs::path log = tmp / "log";
  constexpr int kProcesses = 5, kRounds = 8;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(spawn_child([&] {
      for (int round = 0; round < kRounds; ++round) {
        auto lock = acquire_device_lock(dir, 20s);
        if (!lock) return 2;
        // A second holder would find the marker of the first.
        int marker = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (marker < 0) return 3;
        close(marker);
        int out = open(log.c_str(), O_CREAT | O_APPEND | O_WRONLY, 0600);
        (void)!write(out, "x", 1);
        close(out);
        usleep(3000);
        unlink(inside.c_str());
        lock->release();
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(wait_child(child), 0);
  EXPECT_EQ(read_text(log).size(), std::size_t(kProcesses * kRounds));
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, StaleFileOfADeadHolderIsTakenOver) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  // The holder dies holding it: no destructor runs.
  ASSERT_EQ(wait_child(spawn_child([&] {
              auto lock = acquire_device_lock(dir, 0ms);
              std::_Exit(lock.ok() ? 0 : 1);
              return 1;
            })),
            0);
  ASSERT_TRUE(fs::exists(dir / "device.lock"));

  set_age(dir / "device.lock", 19500ms);  // not stale yet
  EXPECT_FALSE(acquire_device_lock(dir, 0ms).ok());

  set_age(dir / "device.lock", 21s);
  auto lock = acquire_device_lock(dir, 0ms);  // wait zero: the takeover needs no sleep
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(read_text(dir / "device.lock"), std::to_string(getpid()));
  lock->release();
}

TEST(DeviceLock, LiveFileFailsAfterItsWaitAndNotMuchLater) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0700);
  struct Case {
    std::string content;
    std::chrono::milliseconds age;  // negative: in the future
  };
  const Case cases[] = {{"", 0ms}, {"999999", 1s}, {"x", -60s}};
  for (const auto& c : cases) {
    write_text(dir / "device.lock", c.content);
    set_age(dir / "device.lock", c.age);
    const auto wait = 400ms;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(acquire_device_lock(dir, wait).ok()) << c.content;
    auto used = std::chrono::steady_clock::now() - start;
    EXPECT_GE(used, wait);
    EXPECT_LT(used, wait + 500ms);  // one sleep and one attempt more, with slack
    EXPECT_TRUE(fs::exists(dir / "device.lock"));
  }
}

TEST(DeviceLock, WaiterTakesItWhenTheHolderReleases) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = spawn_child([&] {
    auto lock = acquire_device_lock(dir, 0ms);
    if (!lock) return 1;
    (void)!write(ready[1], "r", 1);
    usleep(300'000);
    lock->release();
    return 0;
  });
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  auto lock = acquire_device_lock(dir, 5s);
  EXPECT_TRUE(lock.ok());
  EXPECT_EQ(wait_child(holder), 0);
  if (lock) lock->release();
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace kavro::signin
