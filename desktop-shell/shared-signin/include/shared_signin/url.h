// The hand-off address that signs the panel in with a one-time ticket.
#pragma once

#include <string>
#include <string_view>

namespace kavro::signin {

// Every byte but ASCII letters, digits and - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address, always beginning with one "/".
std::string start_path(std::string_view address);

// base + "/api/sso/session?ticket=" + ticket + "&next=" + path, both values encoded.
std::string handoff_url(std::string_view ticket, std::string_view path, std::string_view base);

}  // namespace kavro::signin
