#pragma once
// Answering one request of the program's schemes (lumivane://, ipc://, asset://) through
// WebKitGTK: the answer's bytes or stream, the request's headers, and a guard that answers a
// request whose handler failed. Main thread only, as every WebKit call.
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/panic.h"
#include "webview/scheme_logic.h"

namespace lv::webview {

// The web-view runtime's log.
spdlog::logger& webview_log();

// Finishes the request with `stream` (`length` bytes), the status and the headers.
void finish_stream(WebKitURISchemeRequest* req, GInputStream* stream, gint64 length, int status,
                   const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers);
// Finishes the request with the answer's body.
void finish(WebKitURISchemeRequest* req, HttpAnswer a);

// The request's headers, names in lower case; repeated names joined with ", ".
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* req);

// The URL of the page in the view ("" when there is none).
const char* view_uri(WebKitWebView* v);

// Runs a scheme handler; an escaped failure still answers the request. A command call's
// failure carries the transport's headers, so that its page reads it. `fn(answered)` sets
// `answered` once it has handed the request on.
template <class F>
void serve(const char* what, WebKitURISchemeRequest* req, F&& fn, bool command_call = false) {
  bool answered = false;
  if (!run_guarded(what, [&] { fn(answered); }) && !answered)
    finish(req, command_call ? ipc_refusal(request_headers(req), 500, "internal error")
                             : refusal(500, "internal error"));
}

// Keeps a request alive while its answer is worked out on another thread.
struct RequestRef {
  WebKitURISchemeRequest* req;
  explicit RequestRef(WebKitURISchemeRequest* r);
  ~RequestRef();
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;
};

}  // namespace lv::webview
