/*
 * Checks the conversion of X server pixels to RGBA, then grabs a window that another one hides
 * completely. The grab test opens its own connection, stacks two plain coloured windows, waits
 * until the server shows the upper one and then expects the lower one's colour from the grabber.
 * Both windows must be destroyed before the connection is closed, which the inner block ensures.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <thread>

#include "platform/linux/window_grab_xcomposite.h"
#include "support/desktop.h"

namespace lv::platform {
namespace {

TEST(XPixels, Depth24IsOpaqueAndDepth32IsUnpremultiplied) {
  std::uint8_t px[8] = {10, 20, 30, 0, 32, 16, 64, 128};  // B G R X/A
  std::uint8_t out[8];
  x_pixels_to_rgba(px, 8, 2, 1, 24, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{30, 20, 10, 255, 64, 16, 32, 255}));
  // Depth 32 treats the fourth byte as alpha and divides it out, rounding to nearest: 64*255/128 =
  // 127.5 gives 128 and 32*255/128 = 63.75 gives 64. The first pixel has alpha 0, which must not
  // lead to a division by zero.
  x_pixels_to_rgba(px, 8, 2, 1, 32, out);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[7], 128);
  EXPECT_EQ(out[4], 128);  // 64 premultiplied by 128/255 is 128 straight
  EXPECT_EQ(out[6], 64);
}

// Owns one mapped window but only borrows the connection, which has to outlive it.
struct XWindow {
  xcb_connection_t* c;
  xcb_window_t id;
  XWindow(xcb_connection_t* conn, std::uint32_t colour, int x, int y, int w, int h) : c(conn) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    id = xcb_generate_id(c);
    // The values must stand in the order of their mask bits, background pixel first.
    // Override-redirect keeps a window manager from moving or resizing the window, so the
    // coordinates used below hold.
    std::uint32_t values[] = {colour, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, s->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, id);
    // xcb buffers requests, so without a flush the server might not see the window yet.
    xcb_flush(c);
  }
  ~XWindow() {
    xcb_destroy_window(c, id);
    xcb_flush(c);
  }
};

// The root's pixel at (x, y) as 0xRRGGBB, asked of the server.
std::uint32_t root_pixel(xcb_connection_t* c, int x, int y) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u), nullptr);
  // Real results fit in 24 bits, so this value marks a failed read and can't match a colour.
  std::uint32_t rgb = 0xffffffffu;
  if (img && xcb_get_image_data_length(img) >= 3) {
    const std::uint8_t* d = xcb_get_image_data(img);  // B, G, R
    rgb = std::uint32_t(d[2]) << 16 | std::uint32_t(d[1]) << 8 | d[0];
  }
  free(img);
  return rgb;
}

TEST(WindowGrab, CoveredWindowGivesItsOwnPixelsAndAGoneWindowGivesNoFrame) {
  if (!test::have_display()) GTEST_SKIP() << "no display";
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  auto grabber = linux_x11::make_window_grabber();
  {
    XWindow red(c, 0xff0000, 100, 100, 120, 80);
    // Mapped after red, so it lies on top. It spans 90 to 290 both ways, while red spans 100 to
    // 220 across and 100 to 180 down.
    XWindow green(c, 0x00ff00, 90, 90, 200, 200);  // covers red entirely
    // Both painted: the screen shows green where red lies beneath it.
    EXPECT_TRUE(test::wait_until([&] { return root_pixel(c, 160, 140) == 0x00ff00u; }, std::chrono::seconds(60)))
        << "the covering window never showed on the screen";
    auto r = grabber->grab(red.id, std::chrono::seconds(2));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->width, 120u);
    EXPECT_EQ((*r)->height, 80u);
    // Row 40, column 60 is the middle of red, the same point as (160, 140) on the screen, where
    // green was seen.
    const auto* p = (*r)->rgba.data() + (40 * 120 + 60) * 4;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);
  }
  // Waiting for any reply makes sure the server has handled the destroy requests sent before it.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // A handle that names no mapped window fails the grab; either way no frame comes.
  auto gone = grabber->grab(0x7ffffff0, std::chrono::seconds(1));
  EXPECT_FALSE(gone.ok() && *gone);
  auto bad = grabber->grab(-5, std::chrono::seconds(1));
  EXPECT_FALSE(bad.ok() && *bad);
  xcb_disconnect(c);
}

}  // namespace
}  // namespace lv::platform
