/*
 * Claims no command: dispatch_command gives false without reading the invocation.
 */
#include "src/main/dispatch.h"

namespace kavro {
bool dispatch_command(webview::Invoke&) { return false; }
}  // namespace kavro
