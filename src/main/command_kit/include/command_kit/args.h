// Readers of page-command inputs. Each gives its value, or the page's failure text
// already in the argument frame: "invalid args `key` for command `command`: reason".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "webview/webview.h"

namespace kavro {

// The page arguments of one call.
struct CommandArgs {
  std::string_view command;
  const webview::InvokeBody& body;
};

Result<std::string> read_text(const CommandArgs& args, std::string_view key);
Result<std::optional<std::string>> read_optional_text(const CommandArgs& args, std::string_view key);
Result<std::optional<std::uint64_t>> read_optional_u64(const CommandArgs& args, std::string_view key);
Result<std::optional<float>> read_optional_f32(const CommandArgs& args, std::string_view key);
Result<std::optional<double>> read_optional_f64(const CommandArgs& args, std::string_view key);

// How a found value is named in a failure reason, e.g. "integer `5`", "string \"a\"".
std::string found_value_text(const webview::Json& value);
// The shortest decimal that reads back as `value`, written without an exponent.
std::string plain_decimal(double value);

}  // namespace kavro
