// The shared sign-in directory, its device lock, the sign-out stamp and the switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace kavro::signin {

inline constexpr const char* LOCK_FILE_NAME = "device.lock";
inline constexpr const char* STAMP_FILE_NAME = "signed-out-at";
inline constexpr std::chrono::seconds LOCK_STALE_AGE{20};
inline constexpr std::chrono::milliseconds LOCK_POLL_INTERVAL{40};

// KAVRO_SIGNIN_DIR as given, else XDG_RUNTIME_DIR (or the temporary directory) joined
// with "kavro-signin-" and the hash of HOME. Reads the environment on every call.
std::filesystem::path signin_dir();

// The 32-bit hash of HOME's bytes that names the directory.
std::uint32_t home_hash(std::string_view home);
// "kavro-signin-" and the hash of HOME's UTF-8 text as 8 hex digits; an unset or
// invalid HOME hashes nothing.
std::string signin_dir_name(const std::optional<std::string>& home);
// "kavro-signin-" and the hash of HOME's UTF-8 text as 8 hex digits; an unset or
// invalid HOME hashes nothing.
std::string signin_dir_name(const std::optional<std::string>& home);

// The device lock while this process holds it. Besides the path it keeps the folder as
// it was opened when the lock was taken and which file this process made there, so that
// the release removes that file in that folder and nothing else. The release comes when
// the lock goes, or at release(), on every path; a moved-from lock holds nothing.
class DeviceLock {
 public:
  DeviceLock() = default;
  // Held: `path` in the folder open as `dir_fd` (taken over), the file made being the
  // one of `device`, `inode` and `written_ns`. With no folder (-1) the release cannot
  // tell the file apart and leaves it to age. (On Windows there is no folder descriptor:
  // `device`, `inode` and `written_ns` are the volume, the file index and the last write,
  // and -1 with all three 0 leaves the file to age.)
  DeviceLock(std::filesystem::path path, int dir_fd, std::uint64_t device, std::uint64_t inode,
             std::int64_t written_ns);
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  ~DeviceLock();

  // Removes the lock file when held and still the one this process made; calling it
  // again does nothing.
  void release();
  bool held() const { return held_; }
  const std::filesystem::path& path() const { return path_; }
  // The folder as it was opened when the lock was taken, or -1.
  int folder_fd() const { return dir_fd_; }

 private:
  std::filesystem::path path_;
  bool held_ = false;
  int dir_fd_ = -1;
  std::uint64_t device_ = 0, inode_ = 0;
  std::int64_t written_ns_ = 0;
};

// Every operation opens the folder once (a link is not followed) and works relative to
// it. One of another user is refused; one of ours that others may write has their write
// permission taken away and is used. Why the folder cannot be used, or nothing when it
// can (a missing folder can: it is made when first needed).
std::optional<std::string> signin_folder_refusal(const std::filesystem::path& dir);

// Creates the directory and the lock file exclusively, polling every 40 ms until the
// wait has passed; takes over a file more than 20 s old, one waiter at a time. The error
// text says why, for diagnostics only.
Result<DeviceLock> acquire_device_lock(const std::filesystem::path& dir, std::chrono::milliseconds wait);

// Stamps longer than this are not read: they read as 0.
inline constexpr std::size_t MAX_STAMP_BYTES = 4096;

// The latest sign-out stamp, 0 when there is none or it cannot be read. Only a regular
// file of the user's is read, and never waited for.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// Writes max(now, previous + 1); every failure is swallowed.
void write_signed_out_at(const std::filesystem::path& dir);
// The same in the folder of a held lock.
void write_signed_out_at(const DeviceLock& lock);
// The stamp file's text as read: signed decimal, white space around allowed; else 0.
std::int64_t parse_stamp(std::string_view text);
// The stamp a writer stores: max(now, previous + 1), wrapping at the 64-bit limit.
std::int64_t next_stamp(std::int64_t previous, std::int64_t now);

// Off only when KAVRO_SHARED_SIGNIN, trimmed, is exactly "0".
bool shared_signin_enabled();
// The switch's verdict on a value as read (none: unset).
bool switch_value_on(const std::optional<std::string>& value);

}  // namespace kavro::signin
