// The invoke key: 128 bits from the OS random source, as lower-case hex.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "webview/webview.h"

namespace webview {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      kavro::die("failed to read the OS random source");
    }
    filled += static_cast<size_t>(got);
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    key.push_back(DIGITS[b >> 4]);
    key.push_back(DIGITS[b & 0xf]);
  }
  return key;
}

}  // namespace webview
