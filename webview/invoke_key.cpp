// The invoke key: 128 bits from the OS random source, as lower-case hex.
#include <array>
#include <cstdint>
#include <string>

#include "os_random.h"
#include "webview/webview.h"

namespace webview {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  fill_os_random(bytes);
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
