// The update commands' ties to the application: progress events and the hand-over.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/update.h"

namespace kavro {

Status<> emit_update_progress(const webview::App& app, const UpdateProgress& progress) {
  // The layer takes a sorted JSON object, so the page sees the keys in its order.
  return app.emit("kavro://update-progress", progress_payload(progress));
}

void exit_after_installer(webview::App app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  if (!app.request_exit(0)) {
    webview::cleanup_before_exit();
    _exit(0);
  }
}

}  // namespace kavro
