#pragma once
// An in-memory window service for tests: records windows, their state and every script and
// event sent to them.
#include <map>
#include <mutex>
#include <utility>

#include "platform/windows.h"

namespace lv::platform::fake {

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
    if (windows_.count(o.label)) return err("a window with label `" + o.label + "` already exists");
    Window w;
    w.options = o;
    w.bounds = o.bounds.value_or(Rect{0, 0, o.width > 0 ? o.width : 800, o.height > 0 ? o.height : 600});
    w.visible = o.visible;
    w.icon_width = default_icon_width, w.icon_height = default_icon_height;
    windows_[o.label] = w;
    created.push_back(o.label);
    return Status::success();
  }
  bool exists(const std::string& label) override { return with(label, [](Window&) {}); }
  std::vector<std::string> labels() override {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> out;
    for (auto& [k, v] : windows_) out.push_back(k);
    return out;
  }
  bool show(const std::string& label) override {
    return with(label, [](Window& w) { w.visible = true; });
  }
  bool hide(const std::string& label) override {
    return with(label, [](Window& w) { w.visible = false; });
  }
  bool close(const std::string& label) override {
    std::function<void(const std::string&)> cb;
    {
      std::lock_guard<std::mutex> l(m_);
      if (!windows_.erase(label)) return false;
      cb = destroyed_cb_;
    }
    if (cb) cb(label);
    return true;
  }
  bool hold_keyboard(const std::string& label, bool on) override {
    return with(label, [&](Window& w) { w.holds_keyboard = on; });
  }
  bool focus(const std::string& label) override {
    return with(label, [](Window& w) { w.focused = true; });
  }
  bool give_back_focus(const std::string& label) override {
    bool had = false;
    with(label, [&](Window& w) { had = std::exchange(w.focused, false); });
    return had;
  }
  bool set_bounds(const std::string& label, const Rect& r) override {
    return with(label, [&](Window& w) { w.bounds = r; });
  }
  std::optional<Rect> bounds(const std::string& label) override {
    std::optional<Rect> r;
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
  bool unminimize(const std::string& label) override {
    return with(label, [](Window& w) { w.minimized = false; });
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
  bool set_always_on_top(const std::string& label, bool on) override {
    return with(label, [&](Window& w) { w.options.always_on_top = on; });
  }
  bool set_title(const std::string& label, const std::string& t) override {
    return with(label, [&](Window& w) { w.options.title = t; });
  }
  bool set_cloaked(const std::string& label, bool c) override {
    return with(label, [&](Window& w) { w.cloaked = c; });
  }
  bool set_click_through(const std::string& label, bool t) override {
    return with(label, [&](Window& w) { w.click_through = t; });
  }
  bool set_region(const std::string& label, const std::vector<Rect>& rects) override {
    if (fail_region) return false;
    return with(label, [&](Window& w) {
      w.region = rects;
      ++w.region_changes;
    });
  }
  bool navigate(const std::string& label, const std::string& url) override {
    return with(label, [&](Window& w) { w.options.url = url; });
  }
  bool set_zoom(const std::string& label, double z) override {
    return with(label, [&](Window& w) { w.zoom = z; });
  }
  // A transparent window shows a backdrop; a held window shows it in place of its page.
  bool set_backdrop(const std::string& label, unsigned long pixmap, int width, int height) override {
    bool shown = false;
    with(label, [&](Window& w) {
      if (!w.options.transparent) return;
      w.backdrop = width > 0 && height > 0 ? pixmap : 0;
      shown = true;
    });
    return shown;
  }
  bool hold_page(const std::string& label, double) override {
    bool held = false;
    with(label, [&](Window& w) { held = w.held = w.backdrop != 0; });
    return held;
  }
  bool release_page(const std::string& label) override {
    bool was = false;
    with(label, [&](Window& w) { was = std::exchange(w.held, false); });
    return was;
  }
  bool set_icon(const std::string& label, int width, int height,
                const std::vector<std::uint8_t>& rgba) override {
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * height * 4) return false;
    return with(label, [&](Window& w) {
      w.icon_width = width;
      w.icon_height = height;
    });
  }
  bool set_default_icon(int width, int height, const std::vector<std::uint8_t>& rgba) override {
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * height * 4) return false;
    std::lock_guard<std::mutex> l(m_);
    default_icon_width = width, default_icon_height = height;
    return true;
  }
  bool page_responsive(const std::string& label) override {
    bool r = false;
    with(label, [&](Window& w) { r = w.responsive; });
    return r;
  }
  void set_responsive(const std::string& label, bool r) {
    with(label, [&](Window& w) { w.responsive = r; });
  }
  bool eval(const std::string& label, const std::string& script) override {
    return with(label, [&](Window& w) { w.scripts.push_back(script); });
  }
  void emit_all(const std::string& event, const std::string& payload) override {
    std::lock_guard<std::mutex> l(m_);
    events.push_back({"*", event, payload});
  }
  bool emit_to(const std::string& label, const std::string& event,
               const std::string& payload) override {
    std::lock_guard<std::mutex> l(m_);
    if (!windows_.count(label)) return false;
    events.push_back({label, event, payload});
    return true;
  }
  unsigned long native_id(const std::string& label) override {
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? 0 : 1000 + static_cast<unsigned long>(
                                                 std::distance(windows_.begin(), it));
  }
  void on_destroyed(std::function<void(const std::string&)> cb) override {
    std::lock_guard<std::mutex> l(m_);
    destroyed_cb_ = std::move(cb);
  }

  // Test access.
  std::optional<Window> window(const std::string& label) {
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
  }
  // The events sent so far, read while the code under test may still be sending.
  std::vector<Event> events_sent() {
    std::lock_guard<std::mutex> l(m_);
    return events;
  }
  std::vector<Event> events;
  std::vector<std::string> created;
  std::optional<std::string> fail_create;
  int default_icon_width = 0, default_icon_height = 0;  // 0: no default icon
  bool fail_region = false;

 private:
  template <class F>
  bool with(const std::string& label, F&& f) {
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
