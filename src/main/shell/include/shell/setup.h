// The application's setup hook: shared state, the start-up hand-off, the main window
// with its start-up script, and the offline page.
#pragma once

#include <string>
#include <variant>

#include "shell/boot_lang.h"
#include "webview/webview.h"

namespace kavro {

// The main window's first address: the parsed `launch_address` when its first four bytes
// are "http", else the asset "index.html". An "http" address that does not parse is a
// broken invariant and ends the process with "invalid start address".
std::variant<std::string, webview::Asset> window_address_for(const std::string& launch_address);

// The boot-language query's configuration from the application's identity.
BootLangConfig boot_lang_config(const webview::Identity& identity);

// Called once by the layer when its loop is ready. Fails only when the main window cannot
// be built.
webview::Status setup_app(webview::App& app, const std::string& title, const std::string& start_address);

}  // namespace kavro
