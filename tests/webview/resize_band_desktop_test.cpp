// The resize band of undecorated windows on a real X server: attached and detached by the
// window messages, and a pointer drag on the right edge (through XTest) widens the window.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop_fixture.h"
#include "support/wait.h"
#include "runtime/main_loop.h"
#include "runtime/window_messages.h"
#include "webview/gtk_window_backend.h"
#include "window_harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>

namespace lv::webview {
namespace {

using namespace lv::runtime;
using test::run_with_loop;

TEST(DesktopResizeBand, AttachedByMessagesAndDraggedFromTheEdge) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness h(300, 200);
  auto& m = h.m;
  auto id = h.id;
  auto* w = h.w;
  gtk_window_move(GTK_WINDOW(w), 100, 100);
  gtk_widget_show_all(w);

  run_with_loop([&] {
    m.send(id, WindowOp::SetDecorations, false);
    EXPECT_NE(call([&] { return resize_band_xid(w); }), 0u);

    auto until = [](auto pred) { return lv::test::eventually(pred); };
    auto width = [&] { return m.query_as<PixelSize>(id, WindowOp::InnerSize).width; };
    ASSERT_TRUE(until([&] { return width() == 300; }));
    auto origin = m.query_as<Point>(id, WindowOp::InnerPosition);

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    int x = origin.x + 298, y = origin.y + 100;  // inside the right band
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int step = 1; step <= 10; ++step) {
      XTestFakeMotionEvent(d, -1, x + step * 10, y, 0);
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_TRUE(until([&] { return width() > 350; })) << "width " << width();

    m.send(id, WindowOp::SetResizable, false);
    EXPECT_EQ(call([&] { return resize_band_xid(w); }), 0u);
  });
}

}  // namespace
}  // namespace lv::webview
