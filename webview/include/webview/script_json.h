// JSON values written into script source that the layer evaluates in pages.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace webview {

// `value` as a script expression that cannot end the script early: ASCII-only JSON (so
// U+2028/U+2029 are escaped), "</" written as "<\/", invalid UTF-8 replaced by U+FFFD.
// Object members keep their order when `value` is an ordered_json.
std::string script_json_text(const std::string& ascii_json);
template <class BasicJson>
requires nlohmann::detail::is_basic_json<BasicJson>::value std::string script_json(const BasicJson& value) {
  return script_json_text(value.dump(-1, ' ', true, BasicJson::error_handler_t::replace));
}
inline std::string script_json(const nlohmann::json& value) { return script_json<nlohmann::json>(value); }

// `value` as JSON text; invalid UTF-8 in strings replaced by U+FFFD instead of throwing.
std::string safe_dump(const nlohmann::json& value);

}  // namespace webview
