// The I/O error text that pages and callers see: the system's message followed by
// " (os error N)" for an OS error code, or the I/O layer's own fixed message.
#pragma once

#include <string>

namespace kavro {

std::string os_error_text(int code);  // e.g. "No such file or directory (os error 2)"
std::string last_os_error_text();     // from errno; on Windows from GetLastError

}  // namespace kavro
