// libFuzzer entry point: any bytes either fail or give a URL whose serialisation is printable
// ASCII and reads back as itself, host included.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "weburl/weburl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = weburl::parse(input);
  if (!url) return 0;
  const std::string href = url->href();
  for (char c : href) {
    // Opaque paths keep spaces; nothing else outside printable ASCII survives.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
  }
  const auto again = weburl::parse(href);
  if (!again || again->href() != href || again->host != url->host) std::abort();
  (void)url->origin();
  (void)weburl::form_urlencode(input);
  return 0;
}
