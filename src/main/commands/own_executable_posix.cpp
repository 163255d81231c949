#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "base/io_error.h"
#include "commands/own_executable.h"

namespace kavro {

Result<std::string> own_executable() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length < 0) return fail(last_os_error_text());
  if (static_cast<std::size_t>(length) == sizeof buffer) return fail(os_error_text(ENAMETOOLONG));
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace kavro
