// Stands in for kavro_signin in a build without the shared sign-in library: shared
// sign-in is off and its page commands are not there.
#include "desktop-shell/shared-signin/src/dir.h"
#include "src/signin/commands.h"
#include "src/signin/startup.h"
#include "src/signin/watcher.h"

namespace kavro {
std::string start_shared_session(const std::string& start_address) { return start_address; }

bool check_signed_out_elsewhere(const webview::Window&, const std::string&) { return false; }
void signout_watch_loop(webview::Window, std::string) {}
void on_window_focus_check(const webview::Window&, const std::string&, const webview::WindowEvent&) {}

static Reply not_found(const webview::Invoke& invoke) { return fail("Command " + invoke.command + " not found"); }
Reply signin_state_command(webview::Invoke& invoke) { return not_found(invoke); }
asio::awaitable<Reply> signin_mint_command(webview::Invoke& invoke) { co_return not_found(invoke); }
asio::awaitable<Reply> signin_share_command(webview::Invoke& invoke) { co_return not_found(invoke); }
asio::awaitable<Reply> signin_forget_command(webview::Invoke& invoke) { co_return not_found(invoke); }
asio::awaitable<Reply> signin_forget_here_command(webview::Invoke& invoke) { co_return not_found(invoke); }
asio::awaitable<Result<bool>> forget_shared_signin() { co_return false; }
}  // namespace kavro

namespace kavro::signin {
bool shared_signin_enabled() { return false; }
}  // namespace kavro::signin
