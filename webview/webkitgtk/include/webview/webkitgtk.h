// For back-end-aware modules: the WebKitGTK objects behind webview::NativeWebview. A
// module that includes this links PkgConfig::WEBKIT itself.
#pragma once

#include <webkit2/webkit2.h>

#include "webview/webview.h"

namespace webview {

// What App::with_native_webview hands over on WebKitGTK, valid during the call only.
struct NativeWebview {
  WebKitWebView* view = nullptr;
};

}  // namespace webview
