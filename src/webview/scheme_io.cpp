/*
 * Turns finished answers into WebKit responses and reads request data out as plain C++ values. An
 * answer held in memory goes through finish, which wraps its body in a stream and hands it to
 * finish_stream, where the request is completed. Work that outlives the handler holds a
 * RequestRef, whose release is posted to the main loop.
 */
#include "webview/scheme_io.h"

#include <libsoup/soup.h>

#include "runtime/main_loop.h"

namespace lv::webview {

spdlog::logger& webview_log() {
  static auto& l = log::target("screen_capture_lib::webview");
  return l;
}

void finish_stream(WebKitURISchemeRequest* req, GInputStream* stream, gint64 length, int status,
                   const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(status), reason_phrase(status));
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(r, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The header map replaces the type set above: the media player needs it to take a file.
  if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
}

void finish(WebKitURISchemeRequest* req, HttpAnswer a) {
  // The body moves to the heap because WebKit may still read the stream after this function
  // returns; the byte block's free function deletes the string with the last reference.
  auto* body = new std::string(std::move(a.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
  finish_stream(req, s, static_cast<gint64>(g_bytes_get_size(bytes)), a.status, a.content_type,
                a.headers);
  // The response keeps its own reference to the stream, and the stream to the bytes, so these
  // calls drop just the local ones.
  g_object_unref(s);
  g_bytes_unref(bytes);
}

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* req) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        auto& m = *static_cast<std::map<std::string, std::string>*>(data);
        auto& slot = m[lower(name)];
        // "a" then "b" gives "a, b"; an empty first value is overwritten, so "" then "b" gives "b"
        // with no leading comma.
        slot = slot.empty() ? std::string(value) : slot + ", " + value;
      },
      &out);
  return out;
}

const char* view_uri(WebKitWebView* v) {
  const char* u = v ? webkit_web_view_get_uri(v) : nullptr;
  return u ? u : "";
}

RequestRef::RequestRef(WebKitURISchemeRequest* r) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}

// The pointer is copied out because the posted task may run after this object is gone.
RequestRef::~RequestRef() {
  auto* r = req;
  // GObjects go back on the main thread; when the loop is gone the process is ending.
  runtime::post_or_run([r] { g_object_unref(r); });
}

}  // namespace lv::webview
