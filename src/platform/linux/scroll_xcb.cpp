// The scrolling capture's desktop on one XCB connection of its own: the target redirected
// with X Composite for the run, frames read from its pixmap, XTest input, the pointer, EWMH
// activation and the keymap for the stop keys. Every request that names a foreign window
// is checked: a window that vanishes gives an error or no frame, never a crash.
#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/log.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_props.h"
#include "platform/linux/x_reply.h"
#include "platform/scroll_desktop.h"
#include "platform/window_list.h"
#include "platform/window_grab.h"

namespace lv::platform {
namespace {

using Clock = std::chrono::steady_clock;

auto& input_log() {
  static auto& l = lv::log::target("screen_capture_lib::scroll_capture::scroll");
  return l;
}

// Titles are cut at 255 UTF-16 units, as the window list's are.
std::string cut_title(std::string s) {
  s = sanitize_utf8(s, 4096);
  std::size_t units = 0, i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4));
    std::size_t u = len == 4 ? 2 : 1;
    if (units + u > 255) break;
    units += u;
    i += len;
  }
  s.resize(i);
  return s;
}

// Programs that hand keys to what they run instead of scrolling on them.
bool is_terminal_class(std::string_view name) {
  static constexpr std::string_view kTerminals[] = {
      "xterm", "uxterm", "rxvt", "urxvt", "rxvt-unicode", "aterm",
      "eterm", "mlterm", "st", "st-256color", "alacritty", "kitty",
      "foot", "footclient", "wezterm", "konsole", "yakuake", "terminator",
      "tilix", "guake", "tilda", "sakura", "terminology", "lxterminal",
      "qterminal", "mate-terminal", "xfce4-terminal", "gnome-terminal", "gnome-terminal-server",
      "kgx", "org.gnome.console", "cool-retro-term", "x-terminal-emulator"};
  std::string lower(name);
  for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  for (auto t : kTerminals)
    if (lower == t) return true;
  return false;
}

class XcbScrollDesktop final : public ScrollDesktop {
 public:
  explicit XcbScrollDesktop(std::shared_ptr<x::Connection> k) : k_(std::move(k)), c_(k_->c()), root_(k_->root()) {
    // Every atom of the run in one round trip; the property reads find them cached.
    net_active_ = k_->atoms({"_NET_ACTIVE_WINDOW", "_GTK_FRAME_EXTENTS", "_NET_WM_NAME", "UTF8_STRING", "WM_STATE"})[0];
    load_keycodes();
  }
  ~XcbScrollDesktop() override {
    if (damage_) xcb_damage_destroy(c_, damage_);
    if (redirected_) xcb_composite_unredirect_window(c_, redirected_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c_);
  }
  bool broken() const { return k_->broken(); }

  std::optional<PixelRect> window_bounds(WindowId w) override {
    if (!valid(w)) return std::nullopt;
    auto win = xcb_window_t(w);
    auto geo = x::reply(c_, xcb_get_geometry_reply, xcb_get_geometry(c_, win));
    if (!geo) return std::nullopt;
    auto pos = x::reply(c_, xcb_translate_coordinates_reply, xcb_translate_coordinates(c_, win, root_, 0, 0));
    if (!pos) return std::nullopt;
    const x::Extents ext = x::gtk_frame_extents(*k_, win);
    PixelRect r{std::int32_t(pos->dst_x + std::int64_t(ext.left)), std::int32_t(pos->dst_y + std::int64_t(ext.top)),
                std::int32_t(pos->dst_x + geo->width - std::int64_t(ext.right)),
                std::int32_t(pos->dst_y + geo->height - std::int64_t(ext.bottom))};
    if (r.empty()) return std::nullopt;
    return r;
  }

  std::string window_title(WindowId w) override {
    if (!valid(w)) return {};
    auto t = x::window_name(*k_, xcb_window_t(w));
    if (!t) return {};
    return cut_title(t->encoding == x::Text::Encoding::Latin1 ? latin1_to_utf8(t->bytes) : std::move(t->bytes));
  }

  std::string title_at_point(std::int32_t x, std::int32_t y) override {
    auto tree = x::reply(c_, xcb_query_tree_reply, xcb_query_tree(c_, root_));
    if (!tree) return "<none>";
    auto* kids = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
      auto a = x::reply(c_, xcb_get_window_attributes_reply, xcb_get_window_attributes(c_, kids[i]));
      if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) continue;
      auto g = x::reply(c_, xcb_get_geometry_reply, xcb_get_geometry(c_, kids[i]));
      if (!g || x < g->x || y < g->y || x >= g->x + g->width || y >= g->y + g->height) continue;
      xcb_window_t client = find_client(kids[i], 0);
      return window_title(client ? client : kids[i]);
    }
    return "<none>";
  }

  std::optional<WindowId> foreground() override {
    auto w = x::active_window(*k_);
    if (!w) return std::nullopt;
    return WindowId(*w);
  }

  std::string foreground_title() override {
    auto w = foreground();
    return w ? window_title(*w) : std::string("<none>");
  }

  bool activate(WindowId w) override {
    if (!valid(w) || net_active_ == XCB_ATOM_NONE) return false;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(w);
    ev.type = net_active_;
    ev.data.data32[0] = 2;  // a pager-like tool asks: window managers honour it
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    if (xcb_window_t top = top_level(xcb_window_t(w))) {
      std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c_, top, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    sync();
    return true;
  }

  Status begin(WindowId w) override {
    auto ver = x::reply(c_, xcb_composite_query_version_reply, xcb_composite_query_version(c_, 0, 4));
    if (!ver || (ver->major_version == 0 && ver->minor_version < 2))
      return err("the X server has no Composite extension 0.2");
    if (!valid(w)) return err("no capturable window");
    auto win = xcb_window_t(w);
    auto a = x::reply(c_, xcb_get_window_attributes_reply, xcb_get_window_attributes(c_, win));
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return err("no capturable window");
    const xcb_query_extension_reply_t* dmg = xcb_get_extension_data(c_, &xcb_damage_id);
    bool damage_ok = dmg && dmg->present;
    xcb_damage_damage_t damage = 0;
    if (damage_ok) {
      // The extension serves a client only after it has said which version it speaks.
      x::reply(c_, xcb_damage_query_version_reply, xcb_damage_query_version(c_, 1, 1));
      damage = xcb_generate_id(c_);
      xcb_damage_create(c_, damage, win, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    }
    // BadAccess: redirected manually by a compositor, whose pixmap is valid as it is.
    if (!x::request_error(c_, xcb_composite_redirect_window_checked(c_, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
      redirected_ = win;
      // The new off-screen image starts with whatever was on the screen there (our own
      // windows, or nothing where the window ran off the screen): the whole window is
      // exposed so that the program paints all of it, and the run waits until the program's
      // damage covers the window. The clear itself paints the background and is damage too:
      // what came with the clear's request is not the program's.
      const xcb_void_cookie_t cleared = xcb_clear_area(c_, 1, win, 0, 0, 0, 0);
      if (damage_ok)
        wait_for_repaint(win, std::uint8_t(dmg->first_event + XCB_DAMAGE_NOTIFY), std::uint16_t(cleared.sequence),
                         Clock::now() + std::chrono::seconds(2));
    }
    // The damage object stays for the run: it tells when the program has drawn a step.
    if (damage_ok) {
      damage_ = damage;
      damage_event_ = std::uint8_t(dmg->first_event + XCB_DAMAGE_NOTIFY);
    }
    sync();
    begun_ = win;
    return Status::success();
  }

  bool wait_for_drawing(std::chrono::milliseconds at_most) override {
    if (!damage_) {
      std::this_thread::sleep_for(at_most);
      return true;
    }
    const auto deadline = Clock::now() + at_most;
    xcb_flush(c_);
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    for (;;) {
      bool drew = false;
      while (x::Event e = x::poll_event(c_)) drew = drew || x::event_type(e) == damage_event_;
      if (drew) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(c_)) return false;
      ::poll(&p, 1, int(left.count()));
    }
  }

  bool takes_keys_as_input(WindowId w) override {
    if (!valid(w)) return false;
    auto wc = x::wm_class(*k_, xcb_window_t(w));
    return wc && (is_terminal_class(wc->instance) || is_terminal_class(wc->cls));
  }

  Result<std::optional<ScrollFrame>> grab(WindowId w, std::chrono::milliseconds timeout) override {
    auto deadline = Clock::now() + timeout;
    if (!valid(w) || begun_ != xcb_window_t(w)) return err("no capturable window");
    auto win = xcb_window_t(w);
    // What the program drew before now is in the image once the server has our round trip.
    sync();
    auto geo = x::reply(c_, xcb_get_geometry_reply, xcb_get_geometry(c_, win));
    if (!geo || geo->width == 0 || geo->height == 0) return std::optional<ScrollFrame>();
    const x::Extents ext = x::gtk_frame_extents(*k_, win);
    std::int64_t cw = std::int64_t(geo->width) - ext.left - ext.right,
                 ch = std::int64_t(geo->height) - ext.top - ext.bottom;
    if (cw <= 0 || ch <= 0) return std::optional<ScrollFrame>();
    xcb_pixmap_t pix = xcb_generate_id(c_);
    if (x::request_error(c_, xcb_composite_name_window_pixmap_checked(c_, win, pix)))
      return std::optional<ScrollFrame>();  // the window went away
    auto ck = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, std::int16_t(ext.left), std::int16_t(ext.top),
                            std::uint16_t(cw), std::uint16_t(ch), ~0u);
    xcb_flush(c_);
    x::Answer<xcb_get_image_reply_t> img = wait_reply<xcb_get_image_reply_t>(ck.sequence, deadline);
    xcb_free_pixmap(c_, pix);
    xcb_flush(c_);
    if (img.error) return std::optional<ScrollFrame>();
    if (!img) return err("the frame did not come within " + std::to_string(timeout.count()) + " ms");
    std::size_t stride = std::size_t(cw) * 4;
    if (xcb_get_image_data_length(img.get()) < 0 || std::size_t(xcb_get_image_data_length(img.get())) < stride * std::size_t(ch)) {
      return err("unexpected pixel format");
    }
    PixelBytes rgba(stride * std::size_t(ch));
    x_pixels_to_rgba(xcb_get_image_data(img.get()), stride, std::uint32_t(cw), std::uint32_t(ch), 24, rgba.data());
    return std::optional<ScrollFrame>(ScrollFrame{std::move(rgba), std::uint32_t(cw), std::uint32_t(ch)});
  }

  std::optional<CursorPos> cursor() override {
    auto p = x::reply(c_, xcb_query_pointer_reply, xcb_query_pointer(c_, root_));
    if (!p) return std::nullopt;
    return CursorPos{p->root_x, p->root_y};
  }

  void set_cursor(std::int32_t x, std::int32_t y) override {
    xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    sync();
  }

  void wheel(std::int32_t notches) override {
    std::uint8_t button = notches >= 0 ? 5 : 4;
    for (std::int32_t i = 0; i < std::abs(notches); ++i) {
      for (std::uint8_t type : {std::uint8_t(XCB_BUTTON_PRESS), std::uint8_t(XCB_BUTTON_RELEASE)}) {
        if (x::Error e = x::request_error(
                c_, xcb_test_fake_input_checked(c_, type, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0))) {
          input_log().warn("[scroll] SendInput 휠 주입 거부(0) — err=WIN32_ERROR({})", int(e->error_code));
          return;
        }
      }
    }
    sync();
  }

  void post_wheel(std::int32_t x, std::int32_t y, std::int32_t notches) override {
    xcb_window_t cur = root_;
    std::int16_t ex = std::int16_t(x), ey = std::int16_t(y);
    for (int depth = 0; depth < 64; ++depth) {
      auto t = x::reply(c_, xcb_translate_coordinates_reply,
                        xcb_translate_coordinates(c_, root_, cur, std::int16_t(x), std::int16_t(y)));
      if (!t) break;
      ex = t->dst_x, ey = t->dst_y;
      if (t->child == XCB_NONE) break;
      cur = t->child;
    }
    if (cur == root_) {
      input_log().warn("[scroll] post_wheel: 커서 밑 창 없음");
      return;
    }
    std::uint8_t button = notches >= 0 ? 5 : 4;
    for (std::int32_t i = 0; i < std::abs(notches); ++i) {
      for (bool press : {true, false}) {
        xcb_button_press_event_t ev{};
        ev.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
        ev.detail = button;
        ev.time = XCB_CURRENT_TIME;
        ev.root = root_;
        ev.event = cur;
        ev.child = XCB_NONE;
        ev.root_x = std::int16_t(x), ev.root_y = std::int16_t(y);
        ev.event_x = ex, ev.event_y = ey;
        ev.state = press ? 0 : std::uint16_t(button == 5 ? XCB_BUTTON_MASK_5 : XCB_BUTTON_MASK_4);
        ev.same_screen = 1;
        auto mask = press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
        if (x::Error e =
                x::request_error(c_, xcb_send_event_checked(c_, 0, cur, mask, reinterpret_cast<const char*>(&ev)))) {
          input_log().warn("[scroll] post_wheel 실패: {}", x::error_text(e));
          return;
        }
      }
    }
  }

  void page_down() override {
    if (!next_key_) {
      input_log().warn("[scroll] SendInput PageDown 주입 거부(0) — err=WIN32_ERROR({})", 0);
      return;
    }
    for (std::uint8_t type : {std::uint8_t(XCB_KEY_PRESS), std::uint8_t(XCB_KEY_RELEASE)}) {
      if (x::Error e = x::request_error(
              c_, xcb_test_fake_input_checked(c_, type, next_key_, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0))) {
        input_log().warn("[scroll] SendInput PageDown 주입 거부(0) — err=WIN32_ERROR({})", int(e->error_code));
        return;
      }
    }
    sync();
  }

  bool stop_keys_down() override {
    auto k = x::reply(c_, xcb_query_keymap_reply, xcb_query_keymap(c_));
    if (!k) return false;
    for (std::uint8_t code : stop_keys_)
      if (code && (k->keys[code / 8] >> (code % 8) & 1)) return true;
    return false;
  }

 private:
  static bool valid(WindowId w) { return w > 0 && w <= 0xffffffffLL; }

  // A round trip: every request before it has been carried out.
  void sync() { x::reply(c_, xcb_get_input_focus_reply, xcb_get_input_focus(c_)); }

  // A reply by its sequence number, waiting at most until `deadline`; neither reply nor error
  // when the deadline passed or the connection broke.
  template <class R>
  x::Answer<R> wait_reply(unsigned int sequence, Clock::time_point deadline) {
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* e = nullptr;
      if (xcb_poll_for_reply(c_, sequence, &reply, &e)) {
        x::Answer<R> a;
        a.reply.reset(static_cast<R*>(reply));
        a.error.reset(e);
        return a;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(c_)) return {};
      ::poll(&p, 1, int(left.count()));
    }
  }

  // Waits until the damage reported on `win` after our request `after` covers the whole
  // window, or the deadline passes. A damage event carries the sequence number of the last
  // request of ours the server had done when it came; the request after `after` goes out with
  // it, so the program's painting in answer to `after` comes with a later number.
  void wait_for_repaint(xcb_window_t win, std::uint8_t type, std::uint16_t after, Clock::time_point deadline) {
    auto geo = x::reply(c_, xcb_get_geometry_reply, xcb_get_geometry(c_, win));
    if (!geo) return;
    const std::int32_t gw = geo->width, gh = geo->height;
    std::int32_t x0 = gw, y0 = gh, x1 = 0, y1 = 0;
    xcb_flush(c_);
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    for (;;) {
      while (x::Event e = x::poll_event(c_)) {
        if (x::event_type(e) == type) {
          auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e.get());
          const auto since = std::uint16_t(d->sequence - after);
          if (since == 0 || since >= 0x8000) continue;
          x0 = std::min<std::int32_t>(x0, d->area.x);
          y0 = std::min<std::int32_t>(y0, d->area.y);
          x1 = std::max<std::int32_t>(x1, d->area.x + d->area.width);
          y1 = std::max<std::int32_t>(y1, d->area.y + d->area.height);
        }
      }
      if (x0 <= 0 && y0 <= 0 && x1 >= gw && y1 >= gh) return;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(c_)) return;
      ::poll(&p, 1, int(left.count()));
    }
  }

  xcb_window_t find_client(xcb_window_t w, int depth) {
    if (depth > 4) return 0;
    if (x::wm_state(*k_, w)) return w;  // ICCCM: a client's top level carries WM_STATE
    auto tree = x::reply(c_, xcb_query_tree_reply, xcb_query_tree(c_, w));
    if (!tree) return 0;
    auto* kids = xcb_query_tree_children(tree.get());
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
      if (xcb_window_t c = find_client(kids[i], depth + 1)) return c;
    return 0;
  }

  xcb_window_t top_level(xcb_window_t w) {
    for (int depth = 0; depth < 64; ++depth) {
      auto t = x::reply(c_, xcb_query_tree_reply, xcb_query_tree(c_, w));
      if (!t) return 0;
      if (t->parent == t->root || t->parent == XCB_WINDOW_NONE) return w;
      w = t->parent;
    }
    return 0;
  }

  void load_keycodes() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    std::uint8_t lo = setup->min_keycode, hi = setup->max_keycode;
    auto m = x::reply(c_, xcb_get_keyboard_mapping_reply, xcb_get_keyboard_mapping(c_, lo, std::uint8_t(hi - lo + 1)));
    if (!m) return;
    int per = m->keysyms_per_keycode;
    auto* syms = xcb_get_keyboard_mapping_keysyms(m.get());
    int n = xcb_get_keyboard_mapping_keysyms_length(m.get());
    auto code_of = [&](std::uint32_t sym) -> std::uint8_t {
      for (int i = 0; i < n; ++i)
        if (syms[i] == sym) return std::uint8_t(lo + i / std::max(1, per));
      return 0;
    };
    next_key_ = code_of(0xff56);                                   // Next (Page Down)
    stop_keys_ = {code_of(0xff1b), code_of(0xff0d), code_of(0xff8d)};  // Escape, Return, KP_Enter
  }

  std::shared_ptr<x::Connection> k_;
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t net_active_ = XCB_ATOM_NONE;
  xcb_window_t redirected_ = 0, begun_ = 0;
  xcb_damage_damage_t damage_ = 0;
  std::uint8_t damage_event_ = 0;
  std::uint8_t next_key_ = 0;
  std::array<std::uint8_t, 3> stop_keys_{};
};

// A connection of its own: a run streams frames and waits on damage events that nobody else
// should read.
std::unique_ptr<XcbScrollDesktop> open_xcb() {
  auto k = x::Connection::open();
  if (!k) return nullptr;
  return std::make_unique<XcbScrollDesktop>(std::move(k));
}

}  // namespace

std::unique_ptr<ScrollDesktop> open_scroll_desktop() { return open_xcb(); }

std::optional<PixelRect> scroll_window_bounds(WindowId w) {
  static std::mutex m;
  static std::unique_ptr<XcbScrollDesktop> desk;
  std::lock_guard<std::mutex> l(m);
  if (!desk || desk->broken()) desk = open_xcb();
  if (!desk) return std::nullopt;
  return desk->window_bounds(w);
}

}  // namespace lv::platform
