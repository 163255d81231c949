// The wall clock of the shared record on POSIX systems.
#include <time.h>

#include "shared_signin/record.h"

namespace kavro::signin {

std::int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace kavro::signin
