// The path of the running program, for starting another instance of it.
#pragma once

#include <string>

#include "base/result.h"

namespace kavro {

// The I/O error text when the system cannot tell.
Result<std::string> own_executable();

}  // namespace kavro
