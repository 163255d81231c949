// The start address of this run and the byte test that tells a web address from an asset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weburl/weburl.h"

namespace kavro {

// START_ADDRESS, or the first argument after the program's name, its text unchanged,
// when it parses as an absolute https URL whose host is the start address's host.
std::string choose_start_address(const std::vector<std::string>& args);

// START_ADDRESS as the URL parser gives it, parsed once; none when it does not parse.
const std::optional<weburl::Url>& parsed_start_address();

// True when `url` has the scheme "https" and a host byte-equal to the host of
// START_ADDRESS, both as the parser serialises them. Nothing else is compared.
bool on_start_host(const weburl::Url& url);

// At least four bytes, the first four exactly "http" (lower case).
bool begins_with_http(std::string_view address);

}  // namespace kavro
