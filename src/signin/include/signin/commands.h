// The sign-in page commands, in the dispatcher's two shapes (command_kit/reply.h).
#pragma once

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "command_kit/reply.h"

namespace kavro {

// kavro_signin_state: synchronous, reads the credential store on the loop thread.
Reply signin_state_command(webview::Invoke& invoke);
// kavro_signin_mint {access}, kavro_signin_share {ticket}, kavro_signin_forget,
// kavro_signin_forget_here: the blocking work is one task on the blocking pool.
asio::awaitable<Reply> signin_mint_command(webview::Invoke& invoke);
asio::awaitable<Reply> signin_share_command(webview::Invoke& invoke);
asio::awaitable<Reply> signin_forget_command(webview::Invoke& invoke);
asio::awaitable<Reply> signin_forget_here_command(webview::Invoke& invoke);

// Both forget commands: whether a shared record existed (false with the switch off), or
// the failure text ("worker" or an outcome label).
asio::awaitable<Result<bool>> forget_shared_signin();

}  // namespace kavro
