// What goes to and comes from the pages: events sent to one page or all (a delivery script
// each), the loop's window events handed on to the service's listeners, and scripts run in
// a page with their results.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "commands/json_write.h"
#include "core/json.h"
#include "core/task_runtime.h"
#include "webview/windows_impl.h"

namespace lv::webview {

using namespace detail;

namespace {

// Value-initialised, so the fields a kind does not use (size, position, scale and so on) reach the
// listeners with their defaults, not stale memory.
WindowEvent make_event(WindowEvent::Kind kind, const std::string& label) {
  WindowEvent e{};
  e.kind = kind;
  e.label = label;
  return e;
}

}  // namespace

// Builds the script once and sends the same text to every target view. A null `only` means all
// windows and leaves the target out of the message; otherwise only windows with that label get it,
// and the label travels in the message too.
void WebKitWindows::Impl::emit(const std::string& event, const std::string& payload,
                               const std::string* only) {
  auto script = event_delivery_script(event, payload, only ? *only : std::string());
  if (!script) {
    L().warn("[webview] event {} not sent: bad name or payload", event);
    return;
  }
  // Ids are collected while the table is borrowed and the sends come after the borrow has ended,
  // so a send that reaches the table does not meet it still borrowed. A window with two webviews
  // gives two entries.
  std::vector<std::pair<runtime::WindowId, runtime::WebviewId>> targets;
  {
    auto table = loop.store().borrow();
    for (auto& [id, r] : *table) {
      if (only && r.label != *only) continue;
      for (auto& v : r.webviews) targets.emplace_back(id, v.id);
    }
  }
  for (auto& [window, view] : targets)
    loop.webviews().send(window, view, runtime::WebviewOp::RunScript, *script);
}

// Order matters to whoever listens: the service's listeners first, then the destroyed callbacks,
// then the app callback. Events that are not window events go to the app callback alone.
void WebKitWindows::Impl::on_loop_event(const runtime::LoopEvent& e) {
  using RK = runtime::WindowEvent::Kind;
  bool destroyed = false;
  if (e.kind == runtime::LoopEvent::Kind::Window) {
    // Stays empty for a drag and drop, which is then not delivered to the listeners here but still
    // reaches the app callback.
    std::optional<WindowEvent> out;
    auto make = [&](WindowEvent::Kind k) -> WindowEvent& {
      return out.emplace(make_event(k, e.label));
    };
    const auto& we = e.window;
    switch (we.kind) {
      case RK::Resized: {
        auto& o = make(WindowEvent::Kind::Resized);
        // The loop's sizes are unsigned and the service's are int: 3000000000 is clamped to
        // 2147483647 instead of turning negative.
        o.width = int(std::min<std::uint32_t>(we.width, INT32_MAX));
        o.height = int(std::min<std::uint32_t>(we.height, INT32_MAX));
        break;
      }
      case RK::Moved: {
        auto& o = make(WindowEvent::Kind::Moved);
        o.x = we.x, o.y = we.y;
        break;
      }
      case RK::CloseRequested:
        make(WindowEvent::Kind::CloseRequested);
        break;
      case RK::Destroyed:
        destroyed = true;
        make(WindowEvent::Kind::Destroyed);
        break;
      case RK::Focused:
        make(WindowEvent::Kind::Focused).focused = we.focused;
        break;
      case RK::ScaleChanged:
        make(WindowEvent::Kind::ScaleChanged).scale = we.scale;
        break;
      case RK::ThemeChanged:
        make(WindowEvent::Kind::ThemeChanged).theme =
            we.theme == runtime::WindowTheme::Dark ? "dark" : "light";
        break;
      case RK::DragDrop:
        break;
    }
    if (out) listeners.deliver(*out);
  }
  std::vector<std::function<void(const std::string&)>> cbs;
  runtime::LoopCallback app;
  {
    std::lock_guard<std::mutex> l(m);
    if (destroyed) cbs = destroyed_cbs;  // called on a snapshot, with the lock released
    app = app_callback;
  }
  // Each callback has its own guard, so a failure in one does not keep the others from running.
  for (auto& cb : cbs) run_guarded("on_destroyed", [&] { cb(e.label); });
  if (app) app(e);
}

// Runs on the main thread. A missing window or view is answered through `done` before this
// returns; otherwise `done` is called when the engine finishes the script.
void WebKitWindows::Impl::script_async(const std::string& label, const std::string& body,
                                       std::function<void(ScriptResult)> done) {
  Win* w = find(label);
  WebKitWebView* view = w ? view_of(w->view_id) : nullptr;
  if (!view) return done(ScriptError{"window not found: " + label});
  // The C callback carries a single pointer, so `done` moves to the heap; the unique_ptr in the
  // callback takes it back and frees it on each way out.
  auto* cb = new std::function<void(ScriptResult)>(std::move(done));
  // The text is run as a function body, so it must use return to give a value; -1 means it is
  // null-terminated.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(ScriptResult)>> fn(
            static_cast<std::function<void(ScriptResult)>*>(data));
        run_guarded("script result", [&] {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(src), res, &err);
          if (!v) {
            std::string msg = err ? err->message : "script failed";
            if (err) g_error_free(err);
            return (*fn)(ScriptError{msg});
          }
          // Undefined has no JSON form and is reported as null. Other results are JSON text: a
          // script returning 1+1 gives 2, and a returned string keeps its quotes.
          std::string out = "null";
          if (!jsc_value_is_undefined(v)) {
            if (gchar* j = jsc_value_to_json(v, 0)) {
              out = j;
              g_free(j);
            }
          }
          g_object_unref(v);
          (*fn)(out);
        });
      },
      cb);
}

void WebKitWindows::call_script_async(const std::string& label, const std::string& body,
                                      std::function<void(ScriptResult)> done) {
  auto* impl = impl_;
  // Shared because both the posted task and the failure path below may need it; when posting
  // fails, it runs on the calling thread.
  auto shared = std::make_shared<std::function<void(ScriptResult)>>(std::move(done));
  if (!runtime::post_or_run([impl, label, body, shared] {
        impl->script_async(label, body, [shared](ScriptResult r) { (*shared)(std::move(r)); });
      }))
    (*shared)(ScriptError{"failed to send message"});
}

ScriptResult WebKitWindows::call_script(const std::string& label, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  // The result arrives through the main loop, so waiting here on that thread would hold up the
  // very answer it waits for.
  if (is_main_thread()) return ScriptError{"call_script would block the main loop"};
  // Shared with the callback, so a result that comes after the timeout still finds a live promise.
  // The timeout ends only the wait, not the script.
  auto p = std::make_shared<std::promise<ScriptResult>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto fut = p->get_future();
  call_script_async(label, body, [p, once](ScriptResult r) {
    if (!once->exchange(true)) p->set_value(std::move(r));
  });
  if (fut.wait_for(timeout) != std::future_status::ready)
    return ScriptError{"timed out waiting for the script result"};
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return ScriptError{"failed to receive message"};
  }
}

void WebKitWindows::emit_all(const std::string& event, const std::string& payload_json) {
  auto* impl = impl_;
  runtime::post_or_run([impl, event, payload_json] { impl->emit(event, payload_json, nullptr); });
}

Status WebKitWindows::emit_to(const std::string& label, const std::string& event,
                              const std::string& payload_json) {
  // The lookup and the emit run in one main-thread task. The result tells whether a window has the
  // label; a rejected name or payload is only logged by emit.
  return window_op_status("emit_to", label, [&]() -> bool {
    auto* impl = impl_;
    return on_main(false, [impl, label, event, payload_json] {
      if (!impl->find(label)) return false;
      impl->emit(event, payload_json, &label);
      return true;
    });
  });
}

// The payload is parsed and written again, so only valid JSON enters the script. The && makes the
// script do nothing in a page that has not defined the delivery function.
std::optional<std::string> event_delivery_script(const std::string& event,
                                                 const std::string& payload_json,
                                                 const std::string& target) {
  if (!platform::valid_event_name(event)) return std::nullopt;
  auto payload = json::parse(payload_json);
  if (!payload) return std::nullopt;
  std::string msg;
  json::Object o(msg);
  o.field("event", event);
  json::write_value(o.key("payload"), *payload);
  if (!target.empty()) o.field("target", target);
  // Closes the object in `msg`, which must be complete before it is read below.
  o.end();
  // ASCII-only JSON is a valid script literal (no U+2028/U+2029 surprises).
  return "window.__lumivane_deliver&&window.__lumivane_deliver(" + json::ascii_only(msg) + ");";
}


}  // namespace lv::webview
