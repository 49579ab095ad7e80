// The resize band of undecorated windows on a real X server: attached and detached by the
// window messages, and a pointer drag on the right edge (through XTest) widens the window.
#include <gtest/gtest.h>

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

// Moves the pointer through XTest and waits until the server has it there.
void pointer_to(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSync(d, False);
  ASSERT_TRUE(lv::test::eventually([&] {
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &r, &child, &rx, &ry, &wx, &wy, &mask);
    return rx == x && ry == y;
  })) << "the pointer never reached "
      << x << "," << y;
}

// Whether a _NET_WM_MOVERESIZE for `window` has come to the root (events read so far).
bool saw_move_resize(Display* d, unsigned long window) {
  Atom move_resize = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
  while (XPending(d)) {
    XEvent e{};
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.message_type == move_resize && e.xclient.window == window) return true;
  }
  return false;
}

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
    auto top = m.query_as<NativeHandle>(id, WindowOp::WindowHandle).window;
    ASSERT_NE(top, 0u);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Placed: on screen, and the window manager has handled the loss of its decorations
    // (which moves the window inside its frame) before it answers.
    ASSERT_TRUE(until([&] {
      XWindowAttributes a{};
      return XGetWindowAttributes(d, top, &a) && a.map_state == IsViewable;
    })) << "the window never came on screen";
    ASSERT_TRUE(test::window_manager_answered(d)) << "the window manager never answered";
    auto origin = m.query_as<Point>(id, WindowOp::InnerPosition);
    // The window manager's requests go to the root: seen there, as the manager sees them.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    int x = origin.x + 298, y = origin.y + 100;  // inside the right band
    pointer_to(d, x, y);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    // The press asks the window manager to resize from the edge...
    ASSERT_TRUE(until([&] { return saw_move_resize(d, top); })) << "the press asked for no resize";
    // ...which it has taken up once it answers a later request.
    ASSERT_TRUE(test::window_manager_answered(d)) << "the window manager never answered";
    for (int step = 1; step <= 10; ++step) pointer_to(d, x + step * 10, y);
    // Let go once the window has followed the pointer.
    bool widened = until([&] { return width() > 350; });
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    // The release has ended the resize (the manager would hold the pointer otherwise).
    EXPECT_TRUE(test::window_manager_answered(d)) << "the window manager never answered";
    XCloseDisplay(d);
    ASSERT_TRUE(widened) << "width " << width();
    EXPECT_TRUE(until([&] { return width() > 350; })) << "width " << width() << " after the release";

    m.send(id, WindowOp::SetResizable, false);
    EXPECT_EQ(call([&] { return resize_band_xid(w); }), 0u);
  });
}

}  // namespace
}  // namespace lv::webview
