// Whole lines on a C runtime descriptor, on Windows: written to its system handle in one
// WriteFile, so that the runtime's text mode never turns the line feed into CR LF.
#include <io.h>
#include <windows.h>

#include "shared_signin/operations.h"

namespace kavro::signin {

void write_line(int fd, std::string_view text) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // Nothing attached (a GUI program started without streams: the runtime says -2).
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || reinterpret_cast<intptr_t>(handle) == -2) return;
  std::string line(text);
  line += '\n';
  DWORD written = 0;
  (void)WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace kavro::signin
