#include "platform/linux/window_grab_xcomposite.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>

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

struct Conn {
  xcb_connection_t* c = nullptr;
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
};

template <class R>
struct Reply {
  R* r = nullptr;
  ~Reply() { std::free(r); }
  R* operator->() { return r; }
  explicit operator bool() const { return r != nullptr; }
};

class XCompositeGrabber final : public WindowGrabber {
 public:
  GrabResult grab(std::int64_t window, std::chrono::milliseconds timeout) override {
    GrabResult out;
    if (window <= 0 || window > 0xffffffffLL) return out;  // names no window: no frame
    Conn conn;
    conn.c = xcb_connect(nullptr, nullptr);
    if (!conn.c || xcb_connection_has_error(conn.c)) {
      out.error = "window capture start: cannot open the X display";
      return out;
    }
    xcb_connection_t* c = conn.c;
    auto win = static_cast<xcb_window_t>(window);

    Reply<xcb_composite_query_version_reply_t> ver;
    ver.r = xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr);
    if (!ver || (ver->major_version == 0 && ver->minor_version < 2)) {
      out.error = "window capture start: the X server has no Composite extension 0.2";
      return out;
    }

    Reply<xcb_get_window_attributes_reply_t> attrs;
    attrs.r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, win), nullptr);
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return out;  // gone or hidden

    Reply<xcb_get_geometry_reply_t> geo;
    geo.r = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
    if (!geo || geo->width == 0 || geo->height == 0) return out;
    int depth = geo->depth;

    // Redirecting makes the server keep the window's content off-screen even where it is
    // covered; with a compositor running the window already is, and this adds a reference.
    xcb_void_cookie_t rc = xcb_composite_redirect_window_checked(c, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    bool redirected = true;
    if (xcb_generic_error_t* e = xcb_request_check(c, rc)) {
      redirected = false;  // BadAccess: someone else redirects it manually; its pixmap is valid
      std::free(e);
    }
    if (redirected) {
      // A freshly redirected window repaints on exposure; give its program a moment.
      auto wait = std::min<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(150));
      std::this_thread::sleep_for(wait);
    }
    xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_void_cookie_t nc = xcb_composite_name_window_pixmap_checked(c, win, pix);
    if (xcb_generic_error_t* e = xcb_request_check(c, nc)) {
      std::free(e);
      if (redirected) xcb_composite_unredirect_window(c, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(c);
      return out;  // the window went away in between
    }
    xcb_generic_error_t* ierr = nullptr;
    Reply<xcb_get_image_reply_t> img;
    img.r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, 0, 0, geo->width, geo->height, ~0u), &ierr);
    xcb_free_pixmap(c, pix);
    if (redirected) xcb_composite_unredirect_window(c, win, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
    if (ierr) {
      std::free(ierr);
      return out;
    }
    if (!img) return out;
    std::size_t len = xcb_get_image_data_length(img.r);
    std::size_t stride = static_cast<std::size_t>(geo->width) * 4;
    if (len < stride * geo->height) {
      out.error = "window capture start: unexpected pixel format";
      return out;
    }
    GrabbedFrame f;
    f.width = geo->width;
    f.height = geo->height;
    f.rgba.resize(stride * geo->height);
    x_pixels_to_rgba(xcb_get_image_data(img.r), stride, f.width, f.height, depth, f.rgba.data());
    out.frame = std::move(f);
    return out;
  }
};

}  // namespace

std::unique_ptr<WindowGrabber> make_window_grabber() { return std::make_unique<XCompositeGrabber>(); }

}  // namespace linux_x11
}  // namespace lv::platform
