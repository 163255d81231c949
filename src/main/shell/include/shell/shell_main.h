// The desktop run, which the program's entry loads only when no command-line mode is given.
#pragma once

#include <functional>

#include "base/result.h"
#include "webview/webview.h"

namespace kavro {

// Runs `make` on a new thread with an 8 MiB stack and waits for it at once; fails with
// the system's error text when the thread cannot be created.
Result<webview::Context> build_context_on_startup_thread(const std::function<webview::Context()>& make);

// The desktop run: switches, start address, title, context, then the event loop. Gives
// the loop's exit code. The command-line modes are decided before, without the web engine.
int desktop_run(int argc, char** argv);

}  // namespace kavro
