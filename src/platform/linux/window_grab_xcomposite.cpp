#include "platform/linux/window_grab_xcomposite.h"

#include <poll.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/x_connection.h"
#include "platform/linux/x_reply.h"

namespace lv::platform {

void x_pixels_to_rgba(const std::uint8_t* src, std::size_t src_stride, std::uint32_t width,
                      std::uint32_t height, int depth, std::uint8_t* dst) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * src_stride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
      std::uint8_t b = s[0], g = s[1], r = s[2];
      std::uint8_t a = depth == 32 ? s[3] : 255;
      if (a != 255 && a != 0) {
        r = static_cast<std::uint8_t>(std::min(255u, (r * 255u + a / 2) / a));
        g = static_cast<std::uint8_t>(std::min(255u, (g * 255u + a / 2) / a));
        b = static_cast<std::uint8_t>(std::min(255u, (b * 255u + a / 2) / a));
      }
      d[0] = r;
      d[1] = g;
      d[2] = b;
      d[3] = a;
    }
  }
}

namespace linux_x11 {

namespace {

// The child of the root that holds `win` (the window manager's frame, or `win` itself).
std::optional<xcb_window_t> top_level_of(xcb_connection_t* c, xcb_window_t win) {
  for (int depth = 0; depth < 64; ++depth) {
    auto t = x::reply(c, xcb_query_tree_reply, xcb_query_tree(c, win));
    if (!t) return std::nullopt;
    if (t->parent == t->root || t->parent == XCB_WINDOW_NONE) return win;
    win = t->parent;
  }
  return std::nullopt;
}

// Every window of the tree under `top` (the top level first), at most `limit` of them.
std::vector<xcb_window_t> tree_of(xcb_connection_t* c, xcb_window_t top, std::size_t limit) {
  std::vector<xcb_window_t> out{top};
  for (std::size_t i = 0; i < out.size() && out.size() < limit; ++i) {
    auto t = x::reply(c, xcb_query_tree_reply, xcb_query_tree(c, out[i]));
    if (!t) continue;
    const xcb_window_t* kids = xcb_query_tree_children(t.get());
    int n = xcb_query_tree_children_length(t.get());
    for (int k = 0; k < n && out.size() < limit; ++k) out.push_back(kids[k]);
  }
  return out;
}

// Waits until the window's program has repainted: its first damage report, then a pause
// of `quiet` without another (a repaint is a burst of drawing), at most until `deadline`.
void wait_for_repaint(xcb_connection_t* c, std::uint8_t damage_event, std::chrono::milliseconds quiet,
                      std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  std::optional<Clock::time_point> last;
  for (;;) {
    // Errors of the repaint requests (a window gone meanwhile) end here too.
    while (x::Event e = x::poll_event(c))
      if (x::event_type(e) == damage_event) last = Clock::now();
    auto until = last ? std::min(deadline, *last + quiet) : deadline;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) return;
    ::poll(&p, 1, int(left.count()) + 1);
  }
}

class XCompositeGrabber final : public WindowGrabber {
 public:
  Result<std::optional<GrabbedFrame>> grab(std::int64_t window, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (window <= 0 || window > 0xffffffffLL) return err("window capture start: no capturable window");
    auto conn = x::Connection::open();
    if (!conn) return err("window capture start: cannot open the X display");
    xcb_connection_t* c = conn->c();

    auto ver = x::reply(c, xcb_composite_query_version_reply, xcb_composite_query_version(c, 0, 4));
    if (!ver || (ver->major_version == 0 && ver->minor_version < 2)) {
      return err("window capture start: the X server has no Composite extension 0.2");
    }
    const xcb_query_extension_reply_t* dmg = xcb_get_extension_data(c, &xcb_damage_id);
    if (!dmg || !dmg->present) return err("window capture start: the X server has no DAMAGE extension");
    auto dver = x::reply(c, xcb_damage_query_version_reply, xcb_damage_query_version(c, 1, 1));

    auto client = static_cast<xcb_window_t>(window);
    auto attrs = x::reply(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, client));
    auto top = attrs ? top_level_of(c, client) : std::nullopt;
    if (!attrs || !top || attrs->map_state != XCB_MAP_STATE_VIEWABLE) {
      return err("window capture start: no capturable window");
    }
    xcb_window_t win = *top;
    auto geo = x::reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, win));
    if (!geo || geo->width == 0 || geo->height == 0) return std::optional<GrabbedFrame>();
    int depth = geo->depth;
    auto pos = x::reply(c, xcb_translate_coordinates_reply, xcb_translate_coordinates(c, win, geo->root, 0, 0));
    if (!pos) return std::optional<GrabbedFrame>();

    // Redirecting makes the server keep the window's content off-screen even where it is
    // covered; with a compositor running the window already is, and this adds a reference.
    // BadAccess: someone else redirects it manually; its pixmap is valid.
    const bool redirected =
        !x::request_error(c, xcb_composite_redirect_window_checked(c, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    // A freshly redirected window's image starts as a copy of the screen there, with whatever
    // covered it. Exposing every window of it makes the server paint their backgrounds and
    // their programs repaint them into the image, the covered parts included; the copy
    // waits until that drawing has settled.
    xcb_damage_damage_t damage = xcb_generate_id(c);
    xcb_damage_create(c, damage, win, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    for (xcb_window_t w : tree_of(c, win, 2048)) xcb_clear_area(c, 1, w, 0, 0, 0, 0);
    xcb_flush(c);
    wait_for_repaint(c, std::uint8_t(dmg->first_event + XCB_DAMAGE_NOTIFY), std::chrono::milliseconds(120),
                     deadline);
    xcb_damage_destroy(c, damage);
    xcb_pixmap_t pix = xcb_generate_id(c);
    if (x::request_error(c, xcb_composite_name_window_pixmap_checked(c, win, pix))) {
      if (redirected) xcb_composite_unredirect_window(c, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(c);
      return std::optional<GrabbedFrame>();  // the window went away in between
    }
    auto img = x::reply(c, xcb_get_image_reply,
                        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, 0, 0, geo->width, geo->height, ~0u));
    xcb_free_pixmap(c, pix);
    if (redirected) xcb_composite_unredirect_window(c, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
    if (!img) return std::optional<GrabbedFrame>();  // an error, or the connection broke
    std::size_t len = xcb_get_image_data_length(img.get());
    std::size_t stride = static_cast<std::size_t>(geo->width) * 4;
    if (len < stride * geo->height) return err("window capture start: unexpected pixel format");
    GrabbedFrame f;
    f.width = geo->width;
    f.height = geo->height;
    f.x = pos->dst_x;
    f.y = pos->dst_y;
    f.rgba.resize(stride * geo->height);
    x_pixels_to_rgba(xcb_get_image_data(img.get()), stride, f.width, f.height, depth, f.rgba.data());
    return std::optional<GrabbedFrame>(std::move(f));
  }
};

}  // namespace

std::unique_ptr<WindowGrabber> make_window_grabber() { return std::make_unique<XCompositeGrabber>(); }

}  // namespace linux_x11
}  // namespace lv::platform
