// Input shapes set through window messages, read back from the X server's Shape extension.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "support/wait.h"
#include "runtime/main_loop.h"
#include "runtime/window_messages.h"
#include "webview/gtk_window_backend.h"
#include "window_harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gtk/gtk.h>

#include "desktop/xserver.h"

namespace lv::webview {
namespace {

using namespace lv::runtime;
using test::run_with_loop;

// The input shape's rectangles of an X window, as the server holds them.
int input_rects(unsigned long xid, XRectangle* first = nullptr, long* area = nullptr) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, xid, ShapeInput, &count, &ordering);
  if (first && r && count > 0) *first = r[0];
  if (area) {
    *area = 0;
    for (int i = 0; i < count; ++i) *area += long(r[i].width) * r[i].height;
  }
  if (r) XFree(r);
  XCloseDisplay(d);
  return count;
}

TEST(DesktopShapes, IgnoringCursorEventsEmptiesTheInputShapeAndBack) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness h(240, 160);
  auto& m = h.m;
  auto id = h.id;
  gtk_widget_show_all(h.w);

  run_with_loop([&] {
    auto xid = m.query_as<NativeHandle>(id, WindowOp::WindowHandle).window;
    ASSERT_NE(xid, 0u);
    m.send(id, WindowOp::SetIgnoreCursorEvents, true);
    call([] { gdk_display_sync(gdk_display_get_default()); });
    EXPECT_EQ(input_rects(xid), 0);

    m.send(id, WindowOp::SetIgnoreCursorEvents, false);
    call([] { gdk_display_sync(gdk_display_get_default()); });
    XRectangle r{};
    ASSERT_EQ(input_rects(xid, &r), 1);
    EXPECT_EQ(r.width, 240);
    EXPECT_EQ(r.height, 160);
  });
}

TEST(DesktopShapes, ResizeBandInputIsTheRingOrTheTopBand) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness h(300, 200, /*decorated=*/false);
  auto& m = h.m;
  auto id = h.id;
  auto* w = h.w;
  gtk_widget_show_all(w);

  run_with_loop([&] {
    m.send(id, WindowOp::SetResizable, true);  // undecorated and resizable: the band comes
    auto band = call([&] { return resize_band_xid(w); });
    ASSERT_NE(band, 0u);
    call([] { gdk_display_sync(gdk_display_get_default()); });
    long area = 0;
    EXPECT_GT(input_rects(band, nullptr, &area), 0);
    EXPECT_EQ(area, 300L * 200 - 292L * 192);  // the 4 px ring, the middle left to the page

    m.send(id, WindowOp::SetShadow, true);  // shadow: only the top band
    call([] { gdk_display_sync(gdk_display_get_default()); });
    EXPECT_EQ(input_rects(band, nullptr, &area), 1);
    EXPECT_EQ(area, 300L * 4);
  });
}

// A window cut down to no rectangles at all shows nothing: no pixel of it stays on screen.
TEST(DesktopShapes, AnEmptyRegionLeavesNoPixelOnScreen) {
  LV_REQUIRE_DISPLAY();
  auto w = test::desktop();
  run_with_loop([&] {
    platform::WindowOptions o;
    o.label = "w_empty_region";
    o.popup = true;
    o.bounds = platform::Rect{30, 40, 120, 80};
    ASSERT_TRUE(w->create(o).ok());
    ASSERT_TRUE(test::wait_for_page(*w, o.label));
    // One colour over the whole page, above whatever the page shows.
    w->call_script(o.label,
                   "const d = document.createElement('div');"
                   "d.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgb(255,0,255)';"
                   "document.body.appendChild(d); return true;");
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    auto magenta_pixels = [&] {
      auto rgb = lv::test::root_rgb_of(d, 30, 40, 120, 80);
      int n = 0;
      for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += rgb[i] > 230 && rgb[i + 1] < 25 && rgb[i + 2] > 230;
      return n;
    };
    ASSERT_TRUE(lv::test::eventually([&] { return magenta_pixels() == 120 * 80; }))
        << "the page never showed: " << magenta_pixels() << " pixels; "
        << lv::test::describe_rgb(lv::test::root_rgb_of(d, 90, 80, 1, 1));

    ASSERT_TRUE(w->set_region(o.label, {}));
    auto xid = w->native_id(o.label);
    int count = -1, order = 0;
    XRectangle* r = XShapeGetRectangles(d, xid, ShapeBounding, &count, &order);
    if (r) XFree(r);
    EXPECT_EQ(count, 0) << "the bounding shape keeps rectangles";
    EXPECT_TRUE(lv::test::eventually([&] { return magenta_pixels() == 0; }))
        << magenta_pixels() << " pixels of the window still on screen";
    // Set again, the region brings exactly its rectangle back.
    ASSERT_TRUE(w->set_region(o.label, {{0, 0, 10, 10}}));
    EXPECT_TRUE(lv::test::eventually([&] { return magenta_pixels() == 100; })) << magenta_pixels();
    XCloseDisplay(d);
    w->close(o.label);
  });
}

}  // namespace
}  // namespace lv::webview
