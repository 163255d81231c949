// The start-up hand-off of the shared sign-in.
#pragma once

#include <string>

namespace kavro {

// Gives the address the main window opens first: the hand-off address after a
// successful hand-off, else a copy of start_address. Never fails.
std::string start_shared_session(const std::string& start_address);

}  // namespace kavro
