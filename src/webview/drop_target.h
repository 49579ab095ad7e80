#pragma once
// File drags over a web view, turned into FileDropEvent values. The page itself never sees
// a drop: the view's own drag-and-drop handling is cut off.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/event_loop.h"

namespace lv::webview {

// Connects the drag-destination signals of a WebKitWebView (main thread). `sink` runs on the
// main thread from inside GTK's drag handling, in the order Enter, Over…, then Drop or Leave.
// Drags that carry no local file are ignored. Installing again only replaces the sink.
void install_drop_target(void* webkit_web_view,
                         std::function<void(const runtime::FileDropEvent&)> sink);

// The local paths named by a text/uri-list: file URIs on this host only, percent-decoded;
// comment lines, other schemes, remote hosts and badly escaped URIs are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace lv::webview
