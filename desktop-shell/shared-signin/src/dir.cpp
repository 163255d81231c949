#include "shared_signin/dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/io_error.h"
#include "shared_signin/record.h"
#include "shared_signin/text.h"

namespace kavro::signin {
namespace fs = std::filesystem;

static const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::uint32_t home_hash(std::string_view home) {
  std::uint32_t hash = 0x84222325u;
  for (unsigned char byte : home) hash = (hash ^ byte) * 0x1b3u;
  return hash;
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
  std::uint32_t hash = home_hash("");
  if (const char* home = std::getenv("HOME"); home && valid_utf8(home)) hash = home_hash(home);
  char name[32];
  std::snprintf(name, sizeof name, "kavro-signin-%08x", hash);
  return base / name;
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
      return DeviceLock(dir / LOCK_FILE_NAME);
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

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void DeviceLock::release() {
  if (!held_) return;
  (void)unlink(path_.c_str());
  held_ = false;
}

std::int64_t parse_stamp(std::string_view text) {
  if (!valid_utf8(text)) return 0;
  text = trim_white_space(text);
  std::string_view digits = text;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    digits = text;
  } else if (!text.empty() && text.front() == '-') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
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
  // Wraps at the 64-bit limit instead of overflowing.
  const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1);
  const std::int64_t stamp = next > now ? next : now;
  int fd = openat(handle->fd, STAMP_FILE_NAME,
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)write_all(fd, std::to_string(stamp));
  close(fd);
}

bool shared_signin_enabled() {
  const char* value = std::getenv("KAVRO_SHARED_SIGNIN");
  if (!value || !valid_utf8(value)) return true;
  return trim_white_space(value) != "0";
}

}  // namespace kavro::signin
