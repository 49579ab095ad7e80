#pragma once
// The command transport: "ipc://localhost/<command>" calls from the program's pages. A call
// is checked before a byte of its body is read (the calling view, its origin, the invoke key,
// the declared length), its body is read in blocks on the main loop, and it is decoded and
// routed on a call thread of its own, so that only a command's own work reaches the main
// thread.
#include <webkit2/webkit2.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/ipc.h"
#include "core/task_runtime.h"
#include "webview/scheme_logic.h"

namespace lv::webview {

class IpcTransport {
 public:
  // The label of a view of ours (main thread), or none for a view that is not.
  using LabelOfView = std::function<std::optional<std::string>(WebKitWebView*)>;
  explicit IpcTransport(LabelOfView label_of_view);

  // The command layer's entry; until one is set, every command answers
  // "Command {name} not found".
  void set_handler(ipc::Handler handler);
  // The commands' own body caps: a call past its command's cap is refused with the cap's
  // text as soon as its declared length or the bytes read so far pass it.
  void set_body_caps(ipc::BodyCaps caps);
  // The invoke key this run gives its pages (part of every call).
  const std::string& key() const { return key_; }

  // The scheme's request handler (main thread); `self` is the transport.
  static void on_request(WebKitURISchemeRequest* req, gpointer self);

 private:
  struct BodyRead;
  void handle(WebKitURISchemeRequest* req);
  void route(ipc::Request r, const ipc::Responder& respond);
  void answer_later(WebKitURISchemeRequest* req, ipc::Request r,
                    std::function<void(ipc::Request&)> complete = nullptr);
  static void read_body_step(std::unique_ptr<BodyRead> st);
  static void body_done(std::unique_ptr<BodyRead> st, bool ok);

  LabelOfView label_of_view_;
  const std::string key_;
  std::mutex m_;  // guards handler_ and caps_
  ipc::Handler handler_;
  ipc::BodyCaps caps_;
  // Bodies that come in parts, until their last part (main thread only).
  BodyParts parts_;
  // Calls leave the main thread once their body is read: one thread, so calls reach the
  // dispatcher (and main-thread handlers the main loop) in the order they came. Declared
  // last: it finishes its queue while everything above still exists.
  ThreadPool calls_{"ipc-calls", ThreadPool::Limits{1, 1, 1}};
};

}  // namespace lv::webview
