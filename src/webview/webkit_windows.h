#pragma once
// The program's windows over GTK 3 and WebKitGTK 4.1: each window holds one web view showing
// the embedded page, all views share one web context (one website data manager under the
// web-view data folder, so localStorage is shared and kept), and the three schemes
// lumivane://, ipc:// and asset:// are registered on it (served by the asset server and the
// command transport).
//
// Create the service on the main thread after gtk_init() and runtime::attach_main_loop():
//   auto windows = lv::webview::WebKitWindows::create();
//   windows->set_ipc_handler(handler);          // the command layer's entry
// and give it, with its window scale (scale_source), to the platform the program is built on.
// Every method may then be called from any thread; the work runs on the main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/ipc.h"
#include "platform/facilities.h"
#include "platform/windows.h"
#include "runtime/event_loop.h"
#include "webview/scheme_logic.h"

namespace lv::webview {

// Window events in the service's terms (by label), delivered on the main thread after the
// loop has handled them (never inline in the toolkit's own signal). Sizes and positions are
// physical pixels.
struct WindowEvent {
  enum class Kind {
    Resized,
    Moved,
    CloseRequested,
    Destroyed,
    Focused,
    ScaleChanged,
    ThemeChanged
  };
  Kind kind;
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;  // Moved: x, y; Resized: width, height
  bool focused = false;                     // Focused
  double scale = 1.0;                       // ScaleChanged
  std::string theme;                        // ThemeChanged: "light" or "dark"
};

struct ScriptError {
  std::string message;
};
// A script's result as JSON text, or why there is none.
using ScriptResult = std::variant<std::string, ScriptError>;

class WebKitWindows : public platform::WindowService {
 public:
  struct Config {
    std::filesystem::path data_dir;   // empty: lv::paths::webview_data_dir()
    std::filesystem::path cache_dir;  // empty: lv::paths::webview_cache_dir()
  };
  // The process's one instance (one web context per process); later calls return it.
  // Main thread only.
  static std::shared_ptr<WebKitWindows> create(Config config = {});

  // Installs the command layer's entry. Until one is installed, every command answers the
  // error "Command {name} not found".
  void set_ipc_handler(ipc::Handler handler);
  // The commands' own body caps, checked before a body is read whole (none: the transport's).
  void set_ipc_body_caps(ipc::BodyCaps caps);
  // Folders and files pages may read through asset:// (besides the program's own folders);
  // a folder's files are of `kind`, or of the kind their names give.
  void allow_asset_dir(const std::filesystem::path& dir, std::optional<AssetKind> kind = std::nullopt);
  void allow_asset_file(const std::filesystem::path& file);
  // A folder that may change (the save folder): `current` names it at each request, and only
  // the files directly in it with one of `extensions` are read, while the folder passes
  // `usable` (asked only for such a file).
  void allow_asset_files_in(std::function<std::filesystem::path()> current, std::vector<std::string> extensions,
                            std::function<bool(const std::filesystem::path&)> usable = nullptr);

  // Runs `function_body` (a JavaScript function body; `return` gives the result, a returned
  // promise is awaited) in the window's page and waits at most `timeout` for its result as
  // JSON. From the main thread use call_script_async.
  ScriptResult call_script(const std::string& label, const std::string& function_body,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void call_script_async(const std::string& label, const std::string& function_body,
                         std::function<void(ScriptResult)> done);

  // Listeners of window events; the id removes the listener again.
  std::uint64_t add_window_listener(std::function<void(const WindowEvent&)> fn);
  void remove_window_listener(std::uint64_t id);

  // The invoke key this run gives its pages (part of every command call).
  std::string invoke_key() const;

  // The runtime behind the windows: the windows table, the window and web-view message
  // senders, and the queued close, destroy and exit requests.
  runtime::EventLoop& event_loop();
  // The ids of a window and of its own web view; nullopt when there is no such window.
  struct Ids {
    runtime::WindowId window;
    runtime::WebviewId webview;
  };
  std::optional<Ids> ids(const std::string& label);
  // The application's callback for loop events (ready, exit requests, window and web-view
  // events), called on the main thread after the service's own handling. When the last
  // window has gone, an exit request is raised; without a callback that ends the process,
  // nothing happens.
  void set_loop_callback(runtime::LoopCallback cb);

  // platform::WindowService
  Status create(const platform::WindowOptions& options) override;
  bool exists(const std::string& label) override;
  std::vector<std::string> labels() override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status close(const std::string& label) override;
  Status request_close(const std::string& label) override;
  Status start_dragging(const std::string& label) override;
  std::optional<std::string> theme(const std::string& label) override;
  Status focus(const std::string& label) override;
  Status set_bounds(const std::string& label, const platform::Rect& r) override;
  std::optional<platform::Rect> bounds(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_cloaked(const std::string& label, bool cloaked) override;
  Status give_back_focus(const std::string& label) override;
  Status set_click_through(const std::string& label, bool through) override;
  Status set_region(const std::string& label, const std::vector<platform::Rect>& rects) override;
  Status hold_keyboard(const std::string& label, bool on) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status set_zoom(const std::string& label, double zoom) override;
  Status set_backdrop(const std::string& label, unsigned long pixmap, int width, int height) override;
  Status hold_page(const std::string& label, double dim) override;
  Status release_page(const std::string& label) override;
  Status set_icon(const std::string& label, int width, int height,
                  const std::vector<std::uint8_t>& rgba) override;
  bool is_minimized(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) override;
  Status set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) override;
  bool page_responsive(const std::string& label) override;
  Status eval(const std::string& label, const std::string& script) override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  Status emit_to(const std::string& label, const std::string& event,
                 const std::string& payload_json) override;
  unsigned long native_id(const std::string& label) override;
  void on_destroyed(std::function<void(const std::string& label)> cb) override;

  // Calls `done` once on the main thread when the window's page has put its view on screen
  // for the first time: at once when it has already, or when there is no such window; else
  // at that paint, when the page failed to load, when the window goes or after `limit_ms`.
  void when_page_painted(const std::string& label, int limit_ms, std::function<void()> done);

  // The window scale these windows publish (GDK's), readable from any thread.
  std::shared_ptr<platform::ScaleSource> scale_source() const;

  struct Impl;

 private:
  explicit WebKitWindows(Impl* impl) : impl_(impl) {}
  Impl* impl_;  // lives as long as the process: GTK signal handlers point into it
};

// The script that delivers one event to a page's bridge; the payload must be JSON text
// (it is re-encoded, never spliced in as it came). nullopt when it is not valid JSON.
std::optional<std::string> event_delivery_script(const std::string& event,
                                                 const std::string& payload_json,
                                                 const std::string& target);

// Window labels: letters and digits of any script and "-", "/", ":", "_" (empty passes).
bool valid_window_label(const std::string& label);

}  // namespace lv::webview
