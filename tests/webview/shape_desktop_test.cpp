// Input shapes set through window messages, read back from the X server's Shape extension.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "runtime/main_loop.h"
#include "runtime/window_messages.h"
#include "webview/gtk_window_backend.h"
#include "window_harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gtk/gtk.h>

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

}  // namespace
}  // namespace lv::webview
