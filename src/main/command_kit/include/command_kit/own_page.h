// The own-page test: the main window while it shows an https page of the start host.
#pragma once

#include <string_view>

#include "base/result.h"
#include "webview/webview.h"

namespace kavro {

// True only for the window labelled "main" whose current address is https on the host
// of START_ADDRESS. False for every failure.
bool is_own_page(const webview::Window& window);

// The same test on a label and the address the layer reported.
bool is_own_page_address(std::string_view label, const Result<std::string>& current_address);

}  // namespace kavro
