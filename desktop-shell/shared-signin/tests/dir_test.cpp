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
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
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
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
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
      {" 1234\n", 1234},
      {"+7", 7},
      {"-5", -5},
      {"\u00A01\u2029", 1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"12a", 0},
      {"1 2", 0},
      {"+", 0},
      {"-", 0},
      {"", 0},
      {"   ", 0},
      {"+-5", 0},
      {"--5", 0},
      {"9223372036854775808", 0},
      {"0x10", 0},
      {"\xff"
       "1",
       0},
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
      {std::nullopt, true}, {"0", false},  {" 0 ", false}, {"0\n", false}, {"\u30000", false}, {"00", true},
      {"false", true},      {"off", true}, {"1", true},    {"", true},     {"\xff", true},
  };
  for (const auto& [value, on] : cases) {
    env.set("KAVRO_SHARED_SIGNIN", value);
    EXPECT_EQ(shared_signin_enabled(), on) << value.value_or("(unset)");
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Another package of the user may have made the folder under umask 002, or the user
// named one in KAVRO_SIGNIN_DIR: ours loses only its group and other write bits and is
// used. Someone else's folder (it may lie in the shared temporary folder) is refused.
TEST(PrivateDir, OursIsMadePrivateAnotherUsersIsRefused) {
  TempDir tmp;
  const std::pair<mode_t, mode_t> modes[] = {{0775, 0755}, {0777, 0755}, {02770, 02750}, {0700, 0700}};
  for (const auto& [before, after] : modes) {
    fs::path dir = tmp / ("m" + std::to_string(before));
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), before), 0);
    EXPECT_EQ(signin_folder_refusal(dir), std::nullopt);
    EXPECT_EQ(mode_of(dir), after) << std::oct << before;
    ASSERT_EQ(chmod(dir.c_str(), before), 0);
    write_text(dir / "signed-out-at", "99");
    EXPECT_EQ(read_signed_out_at(dir), 99);  // a reader alone makes it private too
    EXPECT_EQ(mode_of(dir), after);
    ASSERT_EQ(chmod(dir.c_str(), before), 0);
    auto lock = acquire_device_lock(dir, 0ms);
    ASSERT_TRUE(lock.ok()) << lock.error();
    write_signed_out_at(*lock);
    EXPECT_GT(read_signed_out_at(dir), 99);
    lock->release();
    EXPECT_EQ(mode_of(dir), after);
  }
  EXPECT_EQ(signin_folder_refusal(tmp / "missing"), std::nullopt);  // made when needed

  if (geteuid() == 0) {  // only root can hand a directory to another user
    fs::path foreign = tmp / "foreign";
    fs::create_directory(foreign);
    chmod(foreign.c_str(), 0775);
    write_text(foreign / "signed-out-at", "99");
    ASSERT_EQ(chown(foreign.c_str(), 54321, 54321), 0);
    EXPECT_EQ(signin_folder_refusal(foreign), "it belongs to another user");
    EXPECT_FALSE(acquire_device_lock(foreign, 0ms).ok());
    EXPECT_EQ(read_signed_out_at(foreign), 0);
    write_signed_out_at(foreign);
    EXPECT_EQ(read_text(foreign / "signed-out-at"), "99");
    EXPECT_EQ(mode_of(foreign), 0775u);  // left as it is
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
  EXPECT_EQ(read_signed_out_at(dir), 0);
  write_signed_out_at(dir);  // the stamp takes the link's place
  EXPECT_EQ(read_text(tmp / "victim-stamp"), "5");
  EXPECT_FALSE(fs::is_symlink(dir / "signed-out-at"));
  EXPECT_GT(read_signed_out_at(dir), 5);

  // The folder itself a link: refused, its target untouched.
  fs::path target = tmp / "target";
  fs::create_directory(target);
  chmod(target.c_str(), 0700);
  write_text(target / "signed-out-at", "7");
  fs::create_directory_symlink(target, tmp / "linked");
  EXPECT_EQ(signin_folder_refusal(tmp / "linked"), "it is a link");
  EXPECT_FALSE(acquire_device_lock(tmp / "linked", 0ms).ok());
  EXPECT_EQ(read_signed_out_at(tmp / "linked"), 0);
  write_signed_out_at(tmp / "linked");
  EXPECT_EQ(read_text(target / "signed-out-at"), "7");
  EXPECT_FALSE(fs::exists(target / "device.lock"));
}

// The folder swapped for a link to another folder while the lock is held: the stamp and
// the release stay in the folder the lock was taken in, and the other folder's live lock
// stays.
TEST(PrivateDir, FolderSwappedForALinkMidOperation) {
  TempDir tmp;
  const fs::path dir = tmp / "signin", moved = tmp / "moved", other = tmp / "other";
  auto lock = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error();
  fs::create_directory(other);
  chmod(other.c_str(), 0700);
  write_text(other / "device.lock", "4242");
  fs::rename(dir, moved);
  fs::create_directory_symlink(other, dir);

  write_signed_out_at(*lock);
  lock->release();
  EXPECT_EQ(read_text(other / "device.lock"), "4242");
  EXPECT_FALSE(fs::exists(other / "signed-out-at"));
  EXPECT_FALSE(fs::exists(moved / "device.lock"));
  EXPECT_GT(read_signed_out_at(moved), 0);
}

// Stamps are small regular files. Anything else reads as 0 at once: a FIFO (which
// would hang a plain open), a directory, a file too long to be a stamp, one that is not
// the user's. The writer neither hangs on a FIFO nor writes through it: its stamp takes
// the FIFO's place, so that the sign-out is seen.
TEST(SignOutStamp, OnlySmallRegularFilesOfTheUserAreRead) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  fs::create_directory(dir);
  chmod(dir.c_str(), 0700);
  const fs::path stamp = dir / "signed-out-at";

  ASSERT_EQ(mkfifo(stamp.c_str(), 0600), 0);
  EXPECT_EQ(read_signed_out_at(dir), 0);
  const std::int64_t before = now_ms();
  write_signed_out_at(dir);
  EXPECT_TRUE(fs::is_regular_file(stamp));
  EXPECT_GE(read_signed_out_at(dir), before);
  fs::remove(stamp);

  fs::create_directory(stamp);
  EXPECT_EQ(read_signed_out_at(dir), 0);
  write_signed_out_at(dir);  // left alone
  EXPECT_TRUE(fs::is_directory(stamp));
  fs::remove(stamp);

  write_text(stamp, std::string(MAX_STAMP_BYTES - 1, ' ') + "5");
  EXPECT_EQ(read_signed_out_at(dir), 5);
  write_text(stamp, std::string(MAX_STAMP_BYTES, ' ') + "5");
  EXPECT_EQ(read_signed_out_at(dir), 0);
  {
    int fd = open(stamp.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 300ll << 20), 0);  // 300 MiB of zeros, never read whole
    close(fd);
  }
  EXPECT_EQ(read_signed_out_at(dir), 0);
  fs::remove(stamp);

  if (geteuid() == 0) {
    write_text(stamp, "77");
    ASSERT_EQ(chown(stamp.c_str(), 54321, 54321), 0);
    EXPECT_EQ(read_signed_out_at(dir), 0);
    write_signed_out_at(dir);
    struct stat st {};
    ASSERT_EQ(stat(stamp.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_GE(read_signed_out_at(dir), before);
  }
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

  // Taken over after a hold past the stale age: the new holder's file stays.
  auto late = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(late.ok());
  fs::remove(dir / "device.lock");
  write_text(dir / "device.lock", "4242");
  late->release();
  EXPECT_EQ(read_text(dir / "device.lock"), "4242");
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
  constexpr int PROCESSES = 5, ROUNDS = 8;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    children.push_back(spawn_child([&] {
      for (int round = 0; round < ROUNDS; ++round) {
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
  EXPECT_EQ(read_text(log).size(), std::size_t(PROCESSES * ROUNDS));
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, StaleFileOfAKilledHolderIsTakenOver) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  // The holder is killed while it holds the lock.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = spawn_child([&] {
    auto lock = acquire_device_lock(dir, 0ms);
    if (!lock.ok()) return 1;
    (void)!write(ready[1], "r", 1);
    pause();
    return 0;
  });
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(holder, SIGKILL);
  EXPECT_EQ(wait_child(holder), 100 + SIGKILL);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(fs::exists(dir / "device.lock"));

  set_age(dir / "device.lock", 19500ms);  // not stale yet
  EXPECT_FALSE(acquire_device_lock(dir, 0ms).ok());

  set_age(dir / "device.lock", 21s);
  auto lock = acquire_device_lock(dir, 0ms);  // wait zero: the takeover needs no sleep
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(read_text(dir / "device.lock"), std::to_string(getpid()));
  lock->release();
}

// Waiters released together over one stale file: one takes it over, never two. The
// holder keeps the lock, so any second holder would have held it at the same time.
TEST(DeviceLock, StaleTakeoverRaceHasOneHolder) {
  TempDir tmp;
  const fs::path dir = tmp / "signin", log = tmp / "log";
  constexpr int WAITERS = 16, ROUNDS = 50;
  fs::create_directory(dir);
  chmod(dir.c_str(), 0700);
  for (int round = 0; round < ROUNDS; ++round) {
    write_text(dir / "device.lock", "1");
    set_age(dir / "device.lock", 30s);
    fs::remove(log);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> waiters;
    for (int w = 0; w < WAITERS; ++w) {
      waiters.push_back(spawn_child([&] {
        close(go[1]);
        char byte;
        (void)!read(go[0], &byte, 1);  // all start when the pipe closes
        auto lock = acquire_device_lock(dir, 0ms);
        if (!lock) return 0;
        int out = open(log.c_str(), O_CREAT | O_APPEND | O_WRONLY, 0600);
        (void)!write(out, "x", 1);
        close(out);
        std::_Exit(0);  // ends holding it: no second waiter may get it
        return 0;
      }));
    }
    close(go[0]);
    close(go[1]);
    for (pid_t waiter : waiters) EXPECT_EQ(wait_child(waiter), 0);
    ASSERT_EQ(read_text(log), "x") << "round " << round;
  }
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
