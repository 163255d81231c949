// The program's entry: a command-line sign-in mode, or the desktop run.
#pragma once

#include <functional>

#include "base/result.h"
#include "webview/webview.h"

namespace kavro {

// Runs `make` on a new thread with an 8 MiB stack and waits for it at once; fails with
// the system's error text when the thread cannot be created.
Result<webview::Context> build_context_on_startup_thread(const std::function<webview::Context()>& make);

// Gives the process exit code: the command-line mode's, or the event loop's.
int shell_main(int argc, char** argv);

}  // namespace kavro
