// Finds and loads the desktop module, for a desktop run only.
#pragma once

#include "base/result.h"
#include "desktop/desktop_module.h"

namespace kavro {

// Loads the module found beside the running executable (its real path, links resolved),
// else in the installed module folder relative to it; never from a search path.
Result<DesktopEntry> load_desktop_module();

}  // namespace kavro
