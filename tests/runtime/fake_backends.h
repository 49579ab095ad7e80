/*
 * Lets tests drive the runtime's message tables without a display. Queries are answered from plain
 * public members, while changes become short text entries or saved arguments. A test sets the
 * members, sends a message, then reads the log, the saved arguments or the maps. The window fake
 * ignores which native window it is given, so its windows share one set of flags; the web-view
 * fake keeps rectangles and parents per native view. Nothing here takes a lock, so a test using
 * several threads has to order their accesses itself.
 */
#pragma once
// In-memory windowing and web-view back-ends that record what the runtime asked of them.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/webview_messages.h"
#include "runtime/window_messages.h"

namespace lv::runtime {

struct FakeBackend : WindowBackend {
  std::map<WindowFlag, bool> flags;
  // Only changes are noted. Queries leave the log alone, so an empty log after a query shows that
  // it changed nothing.
  std::vector<std::string> calls;
  // Two monitors side by side, the second starting at x 1920 where the first ends. Only the first
  // has a work area smaller than its bounds, by 30 pixels at the top, so using the wrong rectangle
  // gives a different centre.
  std::vector<MonitorInfo> mons{{1, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}},
                                {2, {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}}};
  MonitorHandle current = 1;
  // 30 pixels taller than the inner size, matching the 30 pixels between the outer and inner y in
  // position().
  PixelSize outer{400, 300};
  std::optional<std::uint32_t> last_progress;
  std::optional<ProgressStatus> last_status;
  UnitPosition last_position;

  void note(std::string s) { calls.push_back(std::move(s)); }
  double scale_factor(NativeWindow) override { return 2.0; }
  Point position(NativeWindow, Frame f) override {
    return f == Frame::Inner ? Point{10, 40} : Point{10, 10};
  }
  PixelSize size(NativeWindow, Frame f) override {
    return f == Frame::Inner ? PixelSize{400, 270} : outer;
  }
  // A flag nobody set is inserted as false, so an empty map describes a window with every flag
  // off.
  bool flag(NativeWindow, WindowFlag f) override { return flags[f]; }
  // The value is stored as well as noted, so a later query sees it. The entry carries the
  // enumerator's number, which makes the text depend on the enum's order.
  void set_flag(NativeWindow, WindowFlag f, bool on) override {
    flags[f] = on;
    note("flag " + std::to_string(int(f)) + (on ? " on" : " off"));
  }
  void act(NativeWindow, WindowAction a) override { note("act " + std::to_string(int(a))); }
  std::string title(NativeWindow) override { return "제목"; }
  void set_title(NativeWindow, const std::string& t) override { note("title " + t); }
  MonitorHandle current_monitor(NativeWindow) override { return current; }
  MonitorHandle primary_monitor() override { return 1; }
  std::vector<MonitorInfo> monitors() override { return mons; }
  NativeHandle handle(NativeWindow) override { return {0x1234, nullptr}; }
  WindowTheme theme(NativeWindow) override { return WindowTheme::Dark; }
  void set_theme(NativeWindow, std::optional<WindowTheme>) override { note("theme"); }
  void set_position(NativeWindow, const UnitPosition& p) override {
    last_position = p;
    note("position");
  }
  void set_cursor_position(NativeWindow, const UnitPosition&) override { note("cursor"); }
  void set_size(NativeWindow, SizeLimit, const std::optional<UnitSize>&) override {
    note("size");
  }
  void set_size_constraints(NativeWindow, const SizeConstraints&) override { note("limits"); }
  void request_attention(NativeWindow, std::optional<AttentionKind>) override {
    note("attention");
  }
  void set_icon(NativeWindow, IconRef) override { note("icon"); }
  void set_cursor_icon(NativeWindow, std::uint8_t) override { note("cursor icon"); }
  void set_progress(NativeWindow, std::optional<ProgressStatus> s,
                    std::optional<std::uint32_t> v) override {
    // Overwritten even by nullopt, so a test can tell an absent status or value from one that was
    // given.
    last_status = s;
    last_progress = v;
    note("progress");
  }
  void set_background(NativeWindow, std::optional<Color>) override { note("background"); }
  void start_resize_drag(NativeWindow, Edge e) override {
    note("resize drag " + std::to_string(int(e)));
  }
  void attach_resize_borders(NativeWindow, bool shadow) override {
    // The bare word means no shadow; with one the entry reads "attach shadow".
    note(std::string("attach") + (shadow ? " shadow" : ""));
  }
  void detach_resize_borders(NativeWindow) override { note("detach"); }
  void refresh_resize_borders(NativeWindow, bool shadow) override {
    note(std::string("refresh") + (shadow ? " shadow" : ""));
  }
  void release(NativeWindow) override { note("release"); }
  // The fraction and the negative coordinate would both be altered by a conversion to an unsigned
  // integer.
  std::optional<std::pair<double, double>> cursor = std::pair{12.5, -3.0};
  std::optional<std::pair<double, double>> cursor_position() override { return cursor; }
  void set_app_theme(std::optional<WindowTheme> t) override {
    note(!t ? "app theme system" : (*t == WindowTheme::Dark ? "app theme dark" : "app theme light"));
  }
  void listen_device_events(bool on) override { note(on ? "device events on" : "device events off"); }
};

struct FakeWebviews : WebviewBackend {
  std::vector<std::string> calls;
  std::map<NativeWebview, UnitRect> rects;
  std::map<NativeWebview, NativeWindow> parent;
  // Each switch makes one kind of call fail: reading bounds, setting bounds or reparenting. The
  // failing call returns before it touches the maps, so they still hold the last successful state.
  bool fail_bounds = false, fail_set = false, fail_reparent = false;
  Color last_background;

  Status result(bool fail) { return fail ? Status(err("boom")) : Status::success(); }
  Status run_script(NativeWebview, const std::string& s,
                    std::function<void(std::string)> done) override {
    calls.push_back("script " + s);
    // The callback runs before run_script returns, and the answer is "42" whatever the script
    // says.
    if (done) done("42");
    return {};
  }
  void cookies(NativeWebview, const std::optional<std::string>& url,
               std::function<void(std::optional<std::vector<Cookie>>)> done) override {
    // The address "bad" plays a failed lookup. An absent address asks for all cookies and takes
    // the successful path below; either way the callback runs once, before the return.
    if (url && *url == "bad") return done(std::nullopt);
    done(std::vector<Cookie>{{"a", "1", "example.org", "/"}});
  }
  Status set_cookie(NativeWebview, const Cookie&, bool) override { return {}; }
  Status load_url(NativeWebview, const std::string& u) override {
    calls.push_back("load " + u);
    return {};
  }
  Status reload(NativeWebview) override { return {}; }
  Status print(NativeWebview) override { return result(true); }
  Status set_visible(NativeWebview, bool) override { return {}; }
  Status focus(NativeWebview) override { return {}; }
  Result<UnitRect> bounds(NativeWebview v) override {
    if (fail_bounds) return err("no bounds");
    // A view without a stored rectangle gets a default one, which this lookup also inserts.
    return rects[v];
  }
  Status set_bounds(NativeWebview v, const UnitRect& r) override {
    if (fail_set) return err("boom");
    rects[v] = r;
    return {};
  }
  Status reparent(NativeWebview v, NativeWindow to) override {
    if (fail_reparent) return err("boom");
    parent[v] = to;
    return {};
  }
  Status set_zoom(NativeWebview, double) override { return {}; }
  Status set_background(NativeWebview, const Color& c) override {
    last_background = c;
    return {};
  }
  Status clear_browsing_data(NativeWebview) override { return {}; }
  std::optional<std::string> url(NativeWebview) override { return "lumivane://localhost/"; }
  // Runs the function at once with a null controller, so the function must not dereference it.
  void with_controller(NativeWebview v, const ControllerFn& fn) override { fn(v, nullptr); }
};

// Replaces the fixed size and scale with settable ones. Both frames report the same client size,
// and at the default scale of 1.0 logical and physical units coincide.
struct ViewSizeBackend : FakeBackend {
  PixelSize client{800, 600};
  double scale = 1.0;
  PixelSize size(NativeWindow, Frame) override { return client; }
  double scale_factor(NativeWindow) override { return scale; }
};

}  // namespace lv::runtime
