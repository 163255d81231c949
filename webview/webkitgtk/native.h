// For back-end-aware modules: the WebKitGTK object behind webview::NativeWebview.
#pragma once

#include <webkit2/webkit2.h>

#include "webview/webview.h"

namespace webview {

inline WebKitWebView* as_webkit(NativeWebview* native) { return reinterpret_cast<WebKitWebView*>(native); }

}  // namespace webview
