// The wall clock of the shared record on Windows.
#include <windows.h>

#include "shared_signin/record.h"

namespace kavro::signin {

std::int64_t now_ms() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // 100-nanosecond intervals since 1601; the Unix epoch in that count.
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  constexpr std::int64_t UNIX_EPOCH = 116444736000000000;
  if (ticks < UNIX_EPOCH) return 0;
  const std::int64_t since = ticks - UNIX_EPOCH;
  return since / 10'000'000 * 1000 + since % 10'000'000 / 10'000;
}

}  // namespace kavro::signin
