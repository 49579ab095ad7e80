#pragma once
// The program's pages ("lumivane://localhost/…", embedded in the executable) and the local
// files its pages may read ("asset://localhost/<percent-encoded path>"): only files inside
// the folders of the scope, each capped by its kind, to views of ours showing our pages.
// Every file-system step runs on a few threads of the server's own, so that a slow or odd
// file holds no window.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "core/task_runtime.h"
#include "webview/scheme_logic.h"

namespace lv::webview {

class AssetServer {
 public:
  // The label of a view of ours (main thread), or none for a view that is not.
  using LabelOfView = std::function<std::optional<std::string>(WebKitWebView*)>;
  explicit AssetServer(LabelOfView label_of_view) : label_of_view_(std::move(label_of_view)) {}

  // The folders and files pages may read.
  AssetScope& scope() { return scope_; }

  // The asset scheme's request handler (main thread); `self` is the server.
  static void on_request(WebKitURISchemeRequest* req, gpointer self);
  // The page scheme's request handler (main thread): the embedded pages.
  static void on_page_request(WebKitURISchemeRequest* req, gpointer);

 private:
  void handle(WebKitURISchemeRequest* req);

  LabelOfView label_of_view_;
  AssetScope scope_;
  // A few threads, so one slow file does not queue the thumbnails of every window behind it.
  ThreadPool files_{"asset-files", ThreadPool::Limits{0, 2, 4}};
};

}  // namespace lv::webview
