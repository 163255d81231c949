/*
 * Defines the process-wide sign-out stamp, set to 0 before any thread runs.
 */
#include "signin/last_seen.h"

namespace kavro {

std::atomic<std::int64_t> LAST_SEEN_SIGNOUT{0};

}  // namespace kavro
