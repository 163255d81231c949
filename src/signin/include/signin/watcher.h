// The signed-out-elsewhere watcher: a sign-out stamp newer than the last one seen clears
// the main window's browsing data and shows the process's own start address.
#pragma once

#include <string>

#include "webview/webview.h"

namespace kavro {

// True while the main window still answers (the watcher goes on). Any thread; on the
// loop thread the layer carries the requests out at once, so it never waits on itself.
bool check_signed_out_elsewhere(const webview::Window& main_window, const std::string& start_address);

// The watcher thread's body: a check every 1.5 s until one gives false.
void signout_watch_loop(webview::Window main_window, std::string start_address);

// The main window's event handler: a check whenever the window gains focus.
void on_window_focus_check(const webview::Window& main_window, const std::string& start_address,
                           const webview::WindowEvent& event);

}  // namespace kavro
