// The operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

namespace webview {

// Fills bytes from the OS source; a source that fails ends the process.
void fill_os_random(std::span<std::uint8_t> bytes);

}  // namespace webview
