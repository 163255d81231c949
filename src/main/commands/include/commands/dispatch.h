// The shell's single handler of page commands.
#pragma once

#include "webview/webview.h"

namespace kavro {

// True when the shell took the call over (it then gets exactly one reply); false when
// no command of the shell has this name.
bool dispatch_command(webview::Invoke& invoke);

}  // namespace kavro
