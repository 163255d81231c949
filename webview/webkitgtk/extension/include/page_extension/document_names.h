// Names shared by the page extension (in every web process) and the layer (in the UI
// process). Plain C++: the extension links no part of the layer.
#pragma once

namespace webview {

// The extension's file, in the folder the layer gives WebKit.
inline constexpr const char* PAGE_EXTENSION_FILE = "libkavro-page-extension.so";
// The user message by which the extension tells the view "(token, address)" of a
// main-frame document, before any script of that document runs.
inline constexpr const char* DOCUMENT_MESSAGE = "kavro-document";
// The global property where the document's page API finds its token; the page API takes
// it away before the page's own scripts run.
inline constexpr const char* DOCUMENT_TOKEN_PROPERTY = "__KAVRO_DOCUMENT__";
// Hex digits of a token: 128 random bits.
inline constexpr int DOCUMENT_TOKEN_LENGTH = 32;

}  // namespace webview
