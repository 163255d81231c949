// The start-up scripts of the shell's windows: page globals followed by the fixed script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro {

extern const std::string_view PAGE_STARTUP_SCRIPT;    // src/scripts/page_startup.js
extern const std::string_view OFFLINE_PAGE_TEMPLATE;  // src/scripts/offline.html

// The main window: __KV_PANEL_URL and __KV_BOOT_LANG, then the fixed script.
std::string main_window_script(std::string_view start_address, const std::optional<std::string>& boot_lang);
// A further panel window: __KV_PANEL_URL alone, then the fixed script.
std::string panel_window_script(std::string_view panel_url);

}  // namespace kavro
