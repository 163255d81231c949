#include "src/signin/startup.h"

namespace kavro {
std::string start_shared_session(const std::string& start_address) { return start_address; }
}  // namespace kavro
