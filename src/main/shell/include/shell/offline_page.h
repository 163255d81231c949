// The built-in page the main window shows when a navigation fails: it names the window,
// shows the failure's web error status and goes back to the start address every 10 s.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "webview/webview.h"

namespace kavro {

// The web error status of a cancelled navigation, which shows no page.
inline constexpr std::int32_t WEB_ERROR_STATUS_OPERATION_CANCELED = 14;

// "کدِ خطا · error " followed by the status in decimal.
std::string offline_error_line(std::int32_t status);

// Text for HTML: & < > " escaped, in that order; ' is left as it is.
std::string escape_html_text(std::string_view text);

// A JSON string literal that a script reads back as exactly `text` and that cannot end
// the script element: "<" and the line terminators U+2028/U+2029 are escaped too.
std::string script_json_string(std::string_view text);

// The whole page for one failed navigation.
std::string offline_page_html(std::string_view title, std::int32_t status, std::string_view start_address);

// Makes the main window show the offline page on every failed navigation, cancelled ones
// excepted, in place of the engine's own error page.
void install_offline_page(webview::NativeWebview* native, std::string title, std::string start_address);

}  // namespace kavro
