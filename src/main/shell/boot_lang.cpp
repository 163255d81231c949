/*
 * Derives a language code from the "Installer Language" value in the Windows registry.
 * read_boot_lang goes through the candidate keys in order, queries each with the runner it is
 * given, takes the number at the end of the output and maps it to a code. A failed query or an
 * output without such a number moves on to the next key.
 */
#include "shell/boot_lang.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/process.h"

namespace kavro {

std::vector<std::string> boot_lang_registry_keys(const BootLangConfig& config) {
  std::vector<std::string> candidates;
  if (config.publisher) candidates.push_back(*config.publisher);
  // Takes the second dot-separated part: "a.b.c" and "a.b" both give "b", and an identifier
  // without a dot adds no candidate.
  const std::size_t first_dot = config.identifier.find('.');
  if (first_dot != std::string::npos) {
    const std::size_t second_dot = config.identifier.find('.', first_dot + 1);
    candidates.push_back(config.identifier.substr(
        first_dot + 1, second_dot == std::string::npos ? std::string::npos : second_dot - first_dot - 1));
  }
  std::vector<std::string> keys;
  for (const std::string& candidate : candidates) {
    keys.push_back("HKCU\\Software\\" + candidate + "\\" + config.product_name);
  }
  return keys;
}

std::optional<std::uint32_t> parse_installer_language(std::string_view reg_output) {
  // The last word: decoded as UTF-8 with U+FFFD for bad bytes, split at White_Space.
  std::string last_word;
  std::string word;
  const std::int64_t length = static_cast<std::int64_t>(reg_output.size());
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the character and makes c negative for ill-formed bytes, so start is
    // needed to copy the original bytes.
    U8_NEXT(reg_output.data(), i, length, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      // Only a non-empty word replaces the last one, so trailing line ends do not wipe it.
      if (!word.empty()) last_word = std::move(word);
      word.clear();
    } else if (c < 0) {
      word += "\xef\xbf\xbd";
    } else {
      word.append(reg_output.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!word.empty()) last_word = std::move(word);

  std::string_view digits = last_word;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value stays within 32 bits before the next multiplication and
    // cannot overflow its 64.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> boot_lang_for_langid(std::uint32_t langid) {
  // The low ten bits of a Windows language id are the primary language, so regional variants map
  // alike: 1033 is 0x409 and gives 0x09, "en"; 1065 is 0x429 and gives 0x29, "fa".
  switch (langid & 0x3FF) {
    case 0x29: return "fa";
    case 0x09: return "en";
    case 0x01: return "ar";
    default: return std::nullopt;
  }
}

std::optional<std::string> read_boot_lang(const BootLangConfig& config, const RegRunner& run_reg) {
  for (const std::string& key : boot_lang_registry_keys(config)) {
    Result<std::string> output = run_reg({"query", key, "/v", "Installer Language"});
    if (!output) continue;
    std::optional<std::uint32_t> langid = parse_installer_language(*output);
    if (!langid) continue;
    return boot_lang_for_langid(*langid);  // another language ends the search
  }
  return std::nullopt;
}

Result<std::string> run_reg_program(const std::vector<std::string>& args) {
  return run_for_output("reg", args);
}

}  // namespace kavro
