#include <windows.h>

#include "base/io_error.h"
#include "base/wide.h"
#include "commands/own_executable.h"

namespace kavro {

Result<std::string> own_executable() {
  // The buffer grows until the whole path fits: paths may pass MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(last_os_error_text());
    if (length < path.size()) {
      path.resize(length);
      return narrow_lossy(path);
    }
    if (path.size() >= 32768) return fail(os_error_text(ERROR_INSUFFICIENT_BUFFER));
    path.resize(path.size() * 2);
  }
}

}  // namespace kavro
