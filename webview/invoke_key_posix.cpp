// The random source on Linux: getrandom, which blocks only until the pool is seeded.
#include <sys/random.h>

#include <cerrno>

#include "base/result.h"
#include "os_random.h"

namespace webview {

void fill_os_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      kavro::die("failed to read the OS random source");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace webview
