// JSON values written into script source that the layer evaluates in pages.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace webview {

// `value` as a script expression that cannot end the script early: ASCII-only JSON (so
// U+2028/U+2029 are escaped), "</" written as "<\/", invalid UTF-8 replaced by U+FFFD.
std::string script_json(const nlohmann::json& value);

// `value` as JSON text; invalid UTF-8 in strings replaced by U+FFFD instead of throwing.
std::string safe_dump(const nlohmann::json& value);

}  // namespace webview
