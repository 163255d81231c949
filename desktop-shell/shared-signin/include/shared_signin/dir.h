// The shared sign-in directory, its device lock, the sign-out stamp and the switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// The device lock while this process holds it: the lock file goes when the lock does, or
// at release(), on every path. Move-only; a moved-from lock holds nothing.
class DeviceLock {
 public:
  DeviceLock() = default;
  explicit DeviceLock(std::filesystem::path path) : path_(std::move(path)), held_(true) {}
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  ~DeviceLock() { release(); }

  // Removes the lock file when held; calling it again does nothing.
  void release();
  bool held() const { return held_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool held_ = false;
};

// Creates the directory (private to the user) and the lock file exclusively, polling
// every 40 ms until the wait has passed; takes over a file more than 20 s old. The error
// text says why, for diagnostics only.
Result<DeviceLock> acquire_device_lock(const std::filesystem::path& dir,
                                       std::chrono::milliseconds wait);

// The latest sign-out stamp, 0 when there is none or it cannot be read.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// Writes max(now, previous + 1); every failure is swallowed.
void write_signed_out_at(const std::filesystem::path& dir);
// The stamp file's text as read: signed decimal, white space around allowed; else 0.
std::int64_t parse_stamp(std::string_view text);

// Off only when KAVRO_SHARED_SIGNIN, trimmed, is exactly "0".
bool shared_signin_enabled();

}  // namespace kavro::signin
