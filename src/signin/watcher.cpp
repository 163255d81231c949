/*
 * Compares the stamp in the sign-in folder with LAST_SEEN_SIGNOUT and resets the window when the
 * file's stamp is newer. The polling loop and the focus handler share this check, so a stamp taken
 * by one is normally old news to the other.
 */
#include "signin/watcher.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "shared_signin/dir.h"
#include "shared_signin/operations.h"
#include "signin/last_seen.h"
#include "weburl/weburl.h"

namespace kavro {

bool check_signed_out_elsewhere(const webview::Window& main_window, const std::string& start_address) {
  const std::int64_t stamp = signin::read_signed_out_at(signin::signin_dir());
  const std::int64_t last = LAST_SEEN_SIGNOUT.load();
  // Strictly greater: a repeated stamp or one set back is ignored.
  if (stamp > last) {
    // Load and swap are two steps: overlapping checks may both act, which is harmless.
    (void)LAST_SEEN_SIGNOUT.exchange(stamp);
    signin::log_signin("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)main_window.clear_browsing_data();
    // A start address that does not parse falls through to the probe below, so the result still
    // tells whether the window answers.
    if (auto url = weburl::parse(start_address)) return main_window.navigate(url->href()).ok();
  }
  return main_window.current_address().ok();
}

void signout_watch_loop(webview::Window main_window, std::string start_address) {
  using namespace std::chrono_literals;
  do {
    std::this_thread::sleep_for(1500ms);
  } while (check_signed_out_elsewhere(main_window, start_address));
}

void on_window_focus_check(const webview::Window& main_window, const std::string& start_address,
                           const webview::WindowEvent& event) {
  if (event.kind == webview::WindowEventKind::Focused) {
    (void)check_signed_out_elsewhere(main_window, start_address);
  }
}

}  // namespace kavro
