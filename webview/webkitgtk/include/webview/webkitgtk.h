// For back-end-aware modules: the WebKitGTK objects behind webview::NativeWebview. A
// module that includes this links PkgConfig::WEBKIT itself.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "webview/webview.h"

namespace webview {

// What App::with_native_webview hands over on WebKitGTK, valid during the call only.
struct NativeWebview {
  WebKitWebView* view = nullptr;
};

// The script message handler that the page API posts to, and the page API script with a
// run's key in it (page_api.cpp): what a bare view needs to run the very page code that the
// layer's windows run.
inline constexpr const char* MESSAGE_HANDLER = "kavroShellIpc";
std::string page_api_script(const std::string& invoke_key);

}  // namespace webview
