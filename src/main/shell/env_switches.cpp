#include "shell/env_switches.h"

#include <cstdlib>

namespace kavro {

void apply_webkit_switches() {
  // overwrite = 0 keeps a variable that is present, whatever its value.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace kavro
