// The sign-in directory, lock and stamp on POSIX file systems.
#include "desktop-shell/shared-signin/src/dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/io_error.h"
#include "desktop-shell/shared-signin/src/record.h"

namespace kavro::signin {
namespace fs = std::filesystem;

static const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

fs::path signin_dir() {
  if (const char* dir = nonempty_env("KAVRO_SIGNIN_DIR")) return fs::path(dir);
  fs::path base;
  if (const char* runtime = nonempty_env("XDG_RUNTIME_DIR")) {
    base = runtime;
  } else if (const char* tmp = nonempty_env("TMPDIR")) {
    base = tmp;
  } else {
    base = "/tmp";
  }
  const char* home = std::getenv("HOME");
  return base / signin_dir_name(home ? std::optional<std::string>(home) : std::nullopt);
}

namespace {

// An open directory descriptor, closed on every path.
struct DirFd {
  int fd = -1;
  DirFd() = default;
  explicit DirFd(int f) : fd(f) {}
  DirFd(DirFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  DirFd(const DirFd&) = delete;
  ~DirFd() {
    if (fd >= 0) close(fd);
  }
};

// The base may be the shared temporary directory, where another user could have made
// the directory first: only a directory of our own that nobody else can write is used.
Result<DirFd> open_private_dir(const fs::path& dir, bool create) {
  if (create) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  }
  DirFd handle(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.fd < 0) return fail(last_os_error_text());
  struct stat st {};
  if (fstat(handle.fd, &st) != 0) return fail(last_os_error_text());
  if (st.st_uid != geteuid()) return fail("sign-in directory belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("sign-in directory is writable by others");
  return handle;
}

std::chrono::nanoseconds wall_clock_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

Result<DeviceLock> acquire_device_lock(const fs::path& dir, std::chrono::milliseconds wait) {
  auto handle = open_private_dir(dir, true);
  if (!handle) return fail(std::move(handle.error()));
  const int dir_fd = handle->fd;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Exclusive creation is the one atomic step; O_NOFOLLOW: a planted link is never written.
    int fd = openat(dir_fd, LOCK_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
    if (fd >= 0) {
      (void)write_all(fd, std::to_string(getpid()));
      close(fd);
      return DeviceLock{dir / LOCK_FILE_NAME, true};
    }
    if (errno != EEXIST) return fail(last_os_error_text());

    struct stat st {};
    if (fstatat(dir_fd, LOCK_FILE_NAME, &st, 0) == 0) {
      auto written = std::chrono::seconds(st.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(st.st_mtim.tv_nsec);
      if (wall_clock_now() - written > LOCK_STALE_AGE) {
        // A holder that died left it: take it over at once, without sleeping.
        if (unlinkat(dir_fd, LOCK_FILE_NAME, 0) == 0 || errno == ENOENT) continue;
        if (fstatat(dir_fd, LOCK_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
          continue;
        }
      }
    }
    if (std::chrono::steady_clock::now() - start >= wait) return fail("the lock stayed held");
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held) return;
  (void)unlink(lock.path.c_str());
  lock.held = false;
}

// The stamp in a directory already opened and checked.
static std::int64_t read_stamp_at(int dir_fd) {
  int fd = openat(dir_fd, STAMP_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[256];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return 0;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return parse_stamp(text);
}

std::int64_t read_signed_out_at(const fs::path& dir) {
  auto handle = open_private_dir(dir, false);
  return handle ? read_stamp_at(handle->fd) : 0;
}

void write_signed_out_at(const fs::path& dir) {
  auto handle = open_private_dir(dir, true);
  if (!handle) return;
  const std::int64_t now = now_ms();
  const std::int64_t previous = read_stamp_at(handle->fd);
  const std::int64_t stamp = next_stamp(previous, now);
  int fd = openat(handle->fd, STAMP_FILE_NAME,
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)write_all(fd, std::to_string(stamp));
  close(fd);
}

bool shared_signin_enabled() {
  const char* value = std::getenv("KAVRO_SHARED_SIGNIN");
  return switch_value_on(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace kavro::signin
