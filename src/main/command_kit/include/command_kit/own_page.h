// The own-page test: the main window while it shows an https page of the start host.
#pragma once

#include <string_view>

#include "base/result.h"
#include "webview/webview.h"

namespace kavro {

// True only for a call from the window labelled "main" whose calling document was
// committed at an https address on the host of START_ADDRESS. False for every failure.
// The document's own address, as the access table judged it, not the window's current
// one: that moves to a pending or redirected address while the old document still runs.
bool is_own_page(const webview::Invoke& invoke);

// The same test on a label and the address the layer reported.
bool is_own_page_address(std::string_view label, const Result<std::string>& current_address);

}  // namespace kavro
