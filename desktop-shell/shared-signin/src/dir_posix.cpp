// The sign-in directory, lock and stamp on POSIX file systems.
#include "shared_signin/dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>

#include "base/io_error.h"
#include "shared_signin/record.h"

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
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The base may be the shared temporary directory, where another user could have made
// the directory first. The folder is opened once, without following a link, and every
// later step works relative to that descriptor: a link swapped in afterwards steers
// nothing. Another package of the user may have made it under a looser umask: ours is
// made private and used.
Result<DirFd> open_folder(const fs::path& dir, bool create) {
  if (create) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  }
  DirFd handle(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (handle.fd < 0) {
    std::string why = last_os_error_text();
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail("it is a link");
    return fail(std::move(why));
  }
  struct stat st {};
  if (fstat(handle.fd, &st) != 0) return fail(last_os_error_text());
  if (st.st_uid != geteuid()) return fail("it belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (fchmod(handle.fd, st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
      return fail(last_os_error_text());
    }
  }
  return handle;
}

std::chrono::nanoseconds wall_clock_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool stale(const struct stat& st) {
  return wall_clock_now() - std::chrono::nanoseconds(mtime_ns(st)) > LOCK_STALE_AGE;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && mtime_ns(a) == mtime_ns(b);
}

// Serialises the removers of device.lock among the processes that use this folder: the
// stale takeover and the release. Held only around a look at the file and its removal.
class FolderGuard {
 public:
  explicit FolderGuard(int dir_fd) : fd_(dir_fd) {
    int rc;
    do {
      rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    locked_ = rc == 0;
  }
  ~FolderGuard() {
    if (locked_) flock(fd_, LOCK_UN);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// A lock file more than 20 s old: removed when it is still the file judged stale, by one
// waiter at a time. True when the file is gone afterwards, so the caller tries at once.
bool take_over_if_stale(int dir_fd) {
  struct stat seen {};
  if (fstatat(dir_fd, LOCK_FILE_NAME, &seen, 0) != 0 || !stale(seen)) return false;
  FolderGuard guard(dir_fd);
  if (!guard.locked()) return false;
  // Another waiter may have taken it over meanwhile and made a fresh one.
  struct stat now {};
  if (fstatat(dir_fd, LOCK_FILE_NAME, &now, 0) == 0 && same_file(now, seen) && stale(now) &&
      unlinkat(dir_fd, LOCK_FILE_NAME, 0) == 0) {
    return true;
  }
  return fstatat(dir_fd, LOCK_FILE_NAME, &now, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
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

std::optional<std::string> signin_folder_refusal(const fs::path& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  auto handle = open_folder(dir, false);
  if (handle) return std::nullopt;
  return std::move(handle.error());
}

Result<DeviceLock> acquire_device_lock(const fs::path& dir, std::chrono::milliseconds wait) {
  auto handle = open_folder(dir, true);
  if (!handle) return fail(std::move(handle.error()));
  const int dir_fd = handle->fd;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Exclusive creation is the one atomic step; O_NOFOLLOW: a planted link is never written.
    int fd = openat(dir_fd, LOCK_FILE_NAME, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)write_all(fd, std::to_string(getpid()));
      struct stat st {};
      const bool known = fstat(fd, &st) == 0;
      close(fd);
      if (!known) return DeviceLock(dir / LOCK_FILE_NAME, -1, 0, 0, 0);
      return DeviceLock(dir / LOCK_FILE_NAME, handle->release(), st.st_dev, st.st_ino, mtime_ns(st));
    }
    if (errno != EEXIST) return fail(last_os_error_text());
    // A holder that died left it: take it over at once, without sleeping.
    if (take_over_if_stale(dir_fd)) continue;
    if (std::chrono::steady_clock::now() - start >= wait) return fail("the lock stayed held");
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

void DeviceLock::release() {
  if (!held_) return;
  held_ = false;
  if (dir_fd_ < 0) return;
  {
    // Only the file this process made: after a hold past the stale age another holder's
    // file may stand there.
    FolderGuard guard(dir_fd_);
    struct stat st {};
    if (guard.locked() && fstatat(dir_fd_, LOCK_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == device_ && st.st_ino == inode_ && mtime_ns(st) == written_ns_) {
      (void)unlinkat(dir_fd_, LOCK_FILE_NAME, 0);
    }
  }
  close(dir_fd_);
  dir_fd_ = -1;
}

namespace {

// The stamp in a folder already opened and checked. Non-blocking and only from a
// regular file of the user's: a FIFO or a device planted there never stalls the reader.
std::int64_t read_stamp_at(int dir_fd) {
  int fd = openat(dir_fd, STAMP_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return 0;
  }
  char buffer[MAX_STAMP_BYTES + 1];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    ssize_t got = read(fd, buffer + size, sizeof buffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return 0;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  if (size > MAX_STAMP_BYTES) return 0;
  return parse_stamp(std::string_view(buffer, size));
}

void write_stamp_at(int dir_fd) {
  const std::int64_t now = now_ms();
  const std::int64_t previous = read_stamp_at(dir_fd);
  const std::int64_t stamp = next_stamp(previous, now);
  // A link, a FIFO or another user's file standing there would keep every reader from
  // seeing this sign-out: ours takes its place (a directory is left alone).
  struct stat st {};
  if (fstatat(dir_fd, STAMP_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
      !(S_ISREG(st.st_mode) && st.st_uid == geteuid())) {
    (void)unlinkat(dir_fd, STAMP_FILE_NAME, 0);
  }
  int fd = openat(dir_fd, STAMP_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
  if (fd < 0) return;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)write_all(fd, std::to_string(stamp));
  close(fd);
}

}  // namespace

std::int64_t read_signed_out_at(const fs::path& dir) {
  auto handle = open_folder(dir, false);
  return handle ? read_stamp_at(handle->fd) : 0;
}

void write_signed_out_at(const fs::path& dir) {
  auto handle = open_folder(dir, true);
  if (handle) write_stamp_at(handle->fd);
}

void write_signed_out_at(const DeviceLock& lock) {
  if (lock.folder_fd() >= 0) {
    write_stamp_at(lock.folder_fd());
  } else {
    write_signed_out_at(lock.path().parent_path());
  }
}

bool shared_signin_enabled() {
  const char* value = std::getenv("KAVRO_SHARED_SIGNIN");
  return switch_value_on(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace kavro::signin
