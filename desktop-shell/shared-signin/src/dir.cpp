/*
 * Holds the platform-neutral half of the sign-in folder: ownership of a held lock, the folder's
 * name, and the rules for stamp and switch texts. The platform code does the file work and passes
 * in what it read, so the functions here touch no files. Bad input gives a default, not an error.
 */
#include "shared_signin/dir.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "shared_signin/text.h"

namespace kavro::signin {

DeviceLock::DeviceLock(std::filesystem::path path, int dir_fd, std::uint64_t device, std::uint64_t inode,
                       std::int64_t written_ns)
    : path_(std::move(path)),
      held_(true),
      dir_fd_(dir_fd),
      device_(device),
      inode_(inode),
      written_ns_(written_ns) {}

// A lock that is not held has no folder open: release() closes it.
DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      written_ns_(other.written_ns_) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    // Must come before the fields are replaced: release() needs the old descriptor and file
    // identity to remove the old lock file.
    release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    written_ns_ = other.written_ns_;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

std::uint32_t home_hash(std::string_view home) {
  std::uint32_t hash = 0x84222325u;
  for (unsigned char byte : home) hash = (hash ^ byte) * 0x1b3u;
  return hash;
}

std::string signin_dir_name(const std::optional<std::string>& home) {
  // A missing, non-UTF-8 or empty home all give the same name, kavro-signin-84222325.
  std::uint32_t hash = home && valid_utf8(*home) ? home_hash(*home) : home_hash("");
  char name[32];
  std::snprintf(name, sizeof name, "kavro-signin-%08x", hash);
  return name;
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
  // from_chars takes a minus but no plus, so only the plus was cut from text. This check turns
  // away "+-5", which would otherwise read as -5.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing bytes or overflow give 0: "12x" is 0, " +12\n" is 12.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::int64_t next_stamp(std::int64_t previous, std::int64_t now) {
  // Wraps at the 64-bit limit instead of overflowing.
  const auto next = static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1);
  // Stays above previous even when the clock went back: 1000 and 900 give 1001.
  return next > now ? next : now;
}

bool switch_value_on(const std::optional<std::string>& value) {
  // Only "0", with or without white space around it, switches off; an empty text or "false" leaves
  // it on.
  if (!value || !valid_utf8(*value)) return true;
  return trim_white_space(*value) != "0";
}

}  // namespace kavro::signin
