// The boot language: the language the user chose in the installer, which the installer
// keeps in the registry value "Installer Language" and `reg` reads back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kavro {

struct BootLangConfig {
  std::string product_name;
  std::optional<std::string> publisher;
  std::string identifier;
};

// Runs `reg` with the given arguments and gives its standard output; fails when the
// program cannot be started or waited for.
using RegRunner = std::function<Result<std::string>(const std::vector<std::string>& args)>;

// The registry keys to query, in order: the publisher's, then the one named by the
// identifier's second dot-separated part.
std::vector<std::string> boot_lang_registry_keys(const BootLangConfig& config);

// The last white-space-separated word of `reg`'s output as an unsigned 32-bit decimal
// number (an optional leading "+"), or none.
std::optional<std::uint32_t> parse_installer_language(std::string_view reg_output);

// "fa", "en" or "ar" by the LANGID's primary language, or none for any other.
std::optional<std::string> boot_lang_for_langid(std::uint32_t langid);

// Tries each key in order; never fails. A key whose number names another language ends
// the search with no boot language.
std::optional<std::string> read_boot_lang(const BootLangConfig& config, const RegRunner& run_reg);

// The runner that starts the real `reg` from PATH.
Result<std::string> run_reg_program(const std::vector<std::string>& args);

}  // namespace kavro
