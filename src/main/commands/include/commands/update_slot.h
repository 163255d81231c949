// The installer download under way, one per process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kavro {

struct UpdateRecord {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
};

struct UpdateSlot {
  std::mutex lock;
  std::optional<UpdateRecord> record;  // guarded by lock
};

}  // namespace kavro
