// Windows Credential Manager's error kinds, as the store reports them.
#pragma once

#include <string>

namespace kavro::signin {

// The error text for a code GetLastError gave after a failed credential call (not 1168,
// which read and delete turn into their own results).
std::string credential_error_text(unsigned long code);

}  // namespace kavro::signin
