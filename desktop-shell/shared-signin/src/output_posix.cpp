// Whole lines on a file descriptor, on POSIX systems.
#include <unistd.h>

#include "shared_signin/operations.h"

namespace kavro::signin {

void write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  (void)!write(fd, line.data(), line.size());
}

}  // namespace kavro::signin
