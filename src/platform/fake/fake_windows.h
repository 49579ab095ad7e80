/*
 * Keeps one record per window label in a map and turns service calls into changes of that record,
 * with no real window or page behind them. Most operations go through `with`, which finds the
 * record and runs a small function on it under the mutex, and `fake_op_status` turns the outcome
 * into a Status. Closing a window erases its record and then tells the registered callback. Tests
 * read copies through `window` and `events_sent`.
 */
#pragma once
// An in-memory window service for tests: records windows, their state and every script and
// event sent to them.
#include <map>
#include <mutex>
#include <utility>

#include "platform/windows.h"

namespace lv::platform::fake {

// A fake operation's answer: an error naming the operation and the window when `fn` (true
// when done) did not do it, as the real service's.
template <class F>
Status fake_op_status(const char* op, const std::string& label, F&& fn) {
  if (fn()) return Status::success();
  // For op "show" and label "main" the message is: show: not done for window "main". A missing
  // window and a refused operation read the same.
  return err(std::string(op) + ": not done for window \"" + label + "\"");
}

class FakeWindows : public WindowService {
 public:
  struct Window {
    WindowOptions options;
    Rect bounds;
    bool visible = false;
    bool minimized = false;
    double scale = 1.0;  // the window's own scale factor
    bool cloaked = false;
    bool click_through = false;
    // An empty list is a region that was set, and differs from none.
    std::optional<std::vector<Rect>> region;  // none until set_region
    int region_changes = 0;
    bool responsive = true;
    bool focused = false;
    bool holds_keyboard = false;
    double zoom = 1.0;
    unsigned long backdrop = 0;  // the picture beneath the page (0: none)
    bool held = false;           // the darkened backdrop shows in the page's place
    std::vector<std::string> scripts;
    int icon_width = 0, icon_height = 0;
  };
  struct Event {
    std::string target;  // label, or "*" for all
    std::string event;
    std::string payload;
  };

  Status create(const WindowOptions& o) override {
    std::lock_guard<std::mutex> l(m_);
    if (fail_create) return err(*fail_create);
    // Labels are unique among open windows. Once a window is closed its label can be used again.
    if (windows_.count(o.label)) return err("a window with label `" + o.label + "` already exists");
    Window w;
    w.options = o;
    // Explicit bounds win outright. Otherwise each missing side gets its own default: width 0 and
    // height 300 give 800 by 300 at the origin.
    w.bounds = o.bounds.value_or(Rect{0, 0, o.width > 0 ? o.width : 800, o.height > 0 ? o.height : 600});
    w.visible = o.visible;
    // Copied at creation, so a later `set_default_icon` doesn't alter windows that already exist.
    w.icon_width = default_icon_width, w.icon_height = default_icon_height;
    windows_[o.label] = w;
    // Keeps creation order and also the labels of windows closed since, unlike `labels()`, which
    // lists open windows sorted by label.
    created.push_back(o.label);
    return Status::success();
  }
  bool exists(const std::string& label) override {
    // The empty function is enough, since `with` itself reports whether the label was found.
    return with(label, [](Window&) {});
  }
  std::vector<std::string> labels() override {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> out;
    for (auto& [k, v] : windows_) out.push_back(k);
    return out;
  }
  Status show(const std::string& label) override {
    return fake_op_status("show", label, [&]() -> bool {
      return with(label, [](Window& w) { w.visible = true; });
    });
  }
  Status hide(const std::string& label) override {
    return fake_op_status("hide", label, [&]() -> bool {
      return with(label, [](Window& w) { w.visible = false; });
    });
  }
  Status close(const std::string& label) override {
    return fake_op_status("close", label, [&]() -> bool {
      std::function<void(const std::string&)> cb;
      {
        std::lock_guard<std::mutex> l(m_);
        if (!windows_.erase(label)) return false;
        // The callback is copied under the lock but called after the lock is released, so it may
        // call back into this service without deadlocking. By then the record is gone, and
        // `exists(label)` returns false inside it.
        cb = destroyed_cb_;
      }
      if (cb) cb(label);
      return true;
    });
  }
  Status hold_keyboard(const std::string& label, bool on) override {
    return fake_op_status("hold_keyboard", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.holds_keyboard = on; });
    });
  }
  Status focus(const std::string& label) override {
    return fake_op_status("focus", label, [&]() -> bool {
      // Marks this window only and leaves the flags of the others alone.
      return with(label, [](Window& w) { w.focused = true; });
    });
  }
  Status give_back_focus(const std::string& label) override {
    return fake_op_status("give_back_focus", label, [&]() -> bool {
      bool had = false;
      // Succeeds only if the window had the focus, so a second call in a row fails, as does one
      // for an unknown label.
      with(label, [&](Window& w) { had = std::exchange(w.focused, false); });
      return had;
    });
  }
  Status set_bounds(const std::string& label, const Rect& r) override {
    return fake_op_status("set_bounds", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.bounds = r; });
    });
  }
  std::optional<Rect> bounds(const std::string& label) override {
    std::optional<Rect> r;
    // For an unknown label the function isn't run and the result stays empty. The other getters
    // built this way return their initial value likewise.
    with(label, [&](Window& w) { r = w.bounds; });
    return r;
  }
  bool is_visible(const std::string& label) override {
    bool v = false;
    with(label, [&](Window& w) { v = w.visible; });
    return v;
  }
  bool is_minimized(const std::string& label) override {
    bool v = false;
    with(label, [&](Window& w) { v = w.minimized; });
    return v;
  }
  Status unminimize(const std::string& label) override {
    return fake_op_status("unminimize", label, [&]() -> bool {
      return with(label, [](Window& w) { w.minimized = false; });
    });
  }
  std::optional<double> scale_factor(const std::string& label) override {
    std::optional<double> s;
    with(label, [&](Window& w) { s = w.scale; });
    return s;
  }
  // Test access: a window's state as the windowing system would change it.
  void set_minimized(const std::string& label, bool m) {
    with(label, [&](Window& w) { w.minimized = m; });
  }
  void set_scale(const std::string& label, double s) {
    with(label, [&](Window& w) { w.scale = s; });
  }
  Status set_always_on_top(const std::string& label, bool on) override {
    return fake_op_status("set_always_on_top", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.options.always_on_top = on; });
    });
  }
  Status set_title(const std::string& label, const std::string& t) override {
    return fake_op_status("set_title", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.options.title = t; });
    });
  }
  Status set_cloaked(const std::string& label, bool c) override {
    return fake_op_status("set_cloaked", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.cloaked = c; });
    });
  }
  Status set_click_through(const std::string& label, bool t) override {
    return fake_op_status("set_click_through", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.click_through = t; });
    });
  }
  Status set_region(const std::string& label, const std::vector<Rect>& rects) override {
    return fake_op_status("set_region", label, [&]() -> bool {
      // A forced failure leaves both the region and its change count as they were.
      if (fail_region) return false;
      return with(label, [&](Window& w) {
        w.region = rects;
        // Counts every accepted call, even one that sets the same rectangles again.
        ++w.region_changes;
      });
    });
  }
  Status navigate(const std::string& label, const std::string& url) override {
    return fake_op_status("navigate", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.options.url = url; });
    });
  }
  Status set_zoom(const std::string& label, double z) override {
    return fake_op_status("set_zoom", label, [&]() -> bool {
      return with(label, [&](Window& w) { w.zoom = z; });
    });
  }
  // A transparent window shows a backdrop; a held window shows it in place of its page.
  Status set_backdrop(const std::string& label, unsigned long pixmap, int width, int height) override {
    return fake_op_status("set_backdrop", label, [&]() -> bool {
      bool shown = false;
      with(label, [&](Window& w) {
        // Returning early leaves `shown` false, so an opaque window reports failure even though
        // its record was found.
        if (!w.options.transparent) return;
        // An empty size clears the backdrop and still succeeds: pixmap 7 at 1920 by 1080 stores 7,
        // while pixmap 7 at 0 by 1080 stores 0.
        w.backdrop = width > 0 && height > 0 ? pixmap : 0;
        shown = true;
      });
      return shown;
    });
  }
  Status hold_page(const std::string& label, double) override {
    return fake_op_status("hold_page", label, [&]() -> bool {
      bool held = false;
      // Holding needs a backdrop, so `set_backdrop` has to come first. Without one the call fails
      // and `held` ends up false.
      with(label, [&](Window& w) { held = w.held = w.backdrop != 0; });
      return held;
    });
  }
  Status release_page(const std::string& label) override {
    return fake_op_status("release_page", label, [&]() -> bool {
      bool was = false;
      // Fails unless the page was held. The backdrop stays, so the page can be held again without
      // setting a new one.
      with(label, [&](Window& w) { was = std::exchange(w.held, false); });
      return was;
    });
  }
  Status set_icon(const std::string& label, int width, int height,
                  const std::vector<std::uint8_t>& rgba) override {
    return fake_op_status("set_icon", label, [&]() -> bool {
      // Needs exactly four bytes per pixel: 16 by 16 takes 1024. Signs are tested first because
      // the cast would make a negative width huge. Only the size is recorded, not the pixels.
      if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * height * 4) return false;
      return with(label, [&](Window& w) {
        w.icon_width = width;
        w.icon_height = height;
      });
    });
  }
  Status set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) override {
    // No window is involved, so the label in a failure message is empty.
    return fake_op_status("set_default_icon", std::string(), [&]() -> bool {
      if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * height * 4) return false;
      std::lock_guard<std::mutex> l(m_);
      default_icon_width = width, default_icon_height = height;
      return true;
    });
  }
  bool page_responsive(const std::string& label) override {
    bool r = false;
    with(label, [&](Window& w) { r = w.responsive; });
    return r;
  }
  void set_responsive(const std::string& label, bool r) {
    with(label, [&](Window& w) { w.responsive = r; });
  }
  Status eval(const std::string& label, const std::string& script) override {
    return fake_op_status("eval", label, [&]() -> bool {
      // Scripts are only stored, in call order, and never run.
      return with(label, [&](Window& w) { w.scripts.push_back(script); });
    });
  }
  void emit_all(const std::string& event, const std::string& payload) override {
    std::lock_guard<std::mutex> l(m_);
    // Adds a single entry however many windows are open, even when there are none.
    events.push_back({"*", event, payload});
  }
  Status emit_to(const std::string& label, const std::string& event,
                 const std::string& payload) override {
    return fake_op_status("emit_to", label, [&]() -> bool {
      std::lock_guard<std::mutex> l(m_);
      // The check and the recording share one lock, so a window can't be closed between them.
      if (!windows_.count(label)) return false;
      events.push_back({label, event, payload});
      return true;
    });
  }
  unsigned long native_id(const std::string& label) override {
    std::lock_guard<std::mutex> l(m_);
    // Derives the id from the place in label order: windows "a" and "b" get 1000 and 1001, and 0
    // means no such window. Opening or closing a window that sorts earlier shifts the ids after
    // it, so ask again after such a change.
    auto it = windows_.find(label);
    // clang-format off
    return it == windows_.end() ? 0 : 1000 + static_cast<unsigned long>(
                                                 std::distance(windows_.begin(), it));
    // clang-format on
  }
  void on_destroyed(std::function<void(const std::string&)> cb) override {
    std::lock_guard<std::mutex> l(m_);
    // There is one callback slot, and a new callback replaces the previous one.
    destroyed_cb_ = std::move(cb);
  }

  // Test access.
  std::optional<Window> window(const std::string& label) {
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    // Returns a copy, which later operations don't change. Fetch it again to see new state.
    return it->second;
  }
  // The events sent so far, read while the code under test may still be sending.
  std::vector<Event> events_sent() {
    std::lock_guard<std::mutex> l(m_);
    return events;
  }
  // These public fields aren't locked when a test touches them directly, so set them before other
  // threads start and use `events_sent` while events may still arrive.
  std::vector<Event> events;
  std::vector<std::string> created;
  std::optional<std::string> fail_create;
  int default_icon_width = 0, default_icon_height = 0;  // 0: no default icon
  bool fail_region = false;

 private:
  template <class F>
  bool with(const std::string& label, F&& f) {
    // Held while `f` runs, so `f` must not call any method that locks `m_`. The result says only
    // that the window was found. Operations with a further condition carry their own result out
    // through a captured variable.
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    f(it->second);
    return true;
  }
  std::mutex m_;
  std::map<std::string, Window> windows_;
  std::function<void(const std::string&)> destroyed_cb_;
};

}  // namespace lv::platform::fake
