// The random source on Windows: the system's preferred generator through BCryptGenRandom.
#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include "base/result.h"
#include "os_random.h"

namespace webview {

void fill_os_random(std::span<std::uint8_t> bytes) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    kavro::die("failed to read the OS random source");
  }
}

}  // namespace webview
