// The newest sign-out stamp this process has acted on or chosen to ignore.
#pragma once

#include <atomic>
#include <cstdint>

namespace kavro {

// Milliseconds since the Unix epoch; 0 at start. Only ever read or replaced whole.
extern std::atomic<std::int64_t> LAST_SEEN_SIGNOUT;

}  // namespace kavro
