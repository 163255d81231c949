// The host parser and serialisers: domains (through IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

// Parses a host and returns it serialised ("example.com", "127.0.0.1", "[::1]", or an opaque
// host percent-encoded); none on failure. `input` is well-formed UTF-8; `is_opaque` is true
// for URLs whose scheme is not special.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with beStrict false: UTS #46 ToASCII, then the empty and forbidden checks.
std::optional<std::string> domain_to_ascii(std::string_view domain);

bool ends_in_a_number(std::string_view ascii_domain);
std::optional<uint32_t> parse_ipv4(std::string_view ascii_domain);
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);

std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);  // without brackets

}  // namespace weburl
