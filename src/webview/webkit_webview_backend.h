#pragma once
// The web-view-message back-end over WebKitGTK: a runtime::NativeWebview is a WebKitWebView*.
// Web views that are placed by bounds sit in a GtkFixed inside their window; the bounds
// last asked for are kept on the view, since GTK's allocation lags until layout runs.
#include "runtime/webview_messages.h"

namespace lv::webview {

class WebKitWebviewBackend : public runtime::WebviewBackend {
 public:
  Status run_script(runtime::NativeWebview v, const std::string& script,
                    std::function<void(std::string)> done) override;
  void cookies(runtime::NativeWebview v, const std::optional<std::string>& url,
               std::function<void(std::optional<std::vector<runtime::Cookie>>)> done) override;
  Status set_cookie(runtime::NativeWebview v, const runtime::Cookie& c, bool remove) override;
  Status load_url(runtime::NativeWebview v, const std::string& url) override;
  Status reload(runtime::NativeWebview v) override;
  Status print(runtime::NativeWebview v) override;
  Status set_visible(runtime::NativeWebview v, bool visible) override;
  Status focus(runtime::NativeWebview v) override;
  Result<runtime::UnitRect> bounds(runtime::NativeWebview v) override;
  Status set_bounds(runtime::NativeWebview v, const runtime::UnitRect& r) override;
  Status reparent(runtime::NativeWebview v, runtime::NativeWindow to) override;
  Status set_zoom(runtime::NativeWebview v, double zoom) override;
  Status set_background(runtime::NativeWebview v, const runtime::Color& c) override;
  Status clear_browsing_data(runtime::NativeWebview v) override;
  std::optional<std::string> url(runtime::NativeWebview v) override;
  void with_controller(runtime::NativeWebview v, const runtime::ControllerFn& fn) override;
};

// Names the GtkFixed of a window (a GtkWindow*) that web views moved into it are placed on.
// Without one, a window whose only child is a GtkFixed hosts them there.
void set_webview_host(void* window, void* fixed);

}  // namespace lv::webview
