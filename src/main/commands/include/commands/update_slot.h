// The installer download under way, one per process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kavro {

// An open file descriptor, closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct UpdateRecord {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  // Kept for the whole download, so that a piece costs no open and no allocation: the
  // file open for appending (closed before the installer starts, reopened if a piece
  // comes after) and the buffer each piece is decoded into.
  OwnedFd file;
  std::vector<std::uint8_t> piece;
};

struct UpdateSlot {
  std::mutex lock;
  std::optional<UpdateRecord> record;  // guarded by lock
};

}  // namespace kavro
