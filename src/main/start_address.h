// The start address of this run and the byte test that tells a web address from an asset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// START_ADDRESS, or the first argument after the program's name, its text unchanged,
// when it parses as an absolute https URL whose host is the start address's host.
std::string choose_start_address(const std::vector<std::string>& args);

// At least four bytes, the first four exactly "http" (lower case).
bool begins_with_http(std::string_view address);

}  // namespace kavro
