// The start-up hand-off of the shared sign-in.
#pragma once

#include <string>
#include <string_view>

namespace kavro::signin {
struct SigninContext;
}

namespace kavro {

// Gives the address the main window opens first: the hand-off address after a
// successful hand-off, else a copy of start_address. Never fails.
std::string start_shared_session(const std::string& start_address);

// Why a hand-off fell back; the label goes into the log line.
enum class StartupReason { NoRecord, Refused, Offline, Busy, NoVault };
std::string_view startup_reason_label(StartupReason reason);

// The hand-off with the switch already on and a context of the caller's making (tests
// point it at a loopback host): primes LAST_SEEN_SIGNOUT, trades the stored record for a
// ticket and logs the outcome. The hand-off address is built on ctx.client.base.
std::string hand_off(const std::string& start_address, const signin::SigninContext& ctx);

}  // namespace kavro
