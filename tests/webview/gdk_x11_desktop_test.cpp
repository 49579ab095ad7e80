// The X side of the program's own windows, read on GDK's own connection through the X helper
// layer: the window manager's iconic state, the window's class, the compositor hints, and the
// keyboard hold that another window's activation ends (the root's _NET_ACTIVE_WINDOW as it
// changes).
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "desktop_fixture.h"
#include "platform/linux/gdk_x11.h"
#include "runtime/main_loop.h"
#include "support/wait.h"
#include "webview/gtk_window_backend.h"
#include "window_harness.h"

// Xlib after our headers: its macros (Status, None, Bool) would reach them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lv::webview {
namespace {

using namespace lv::runtime;
using lv::test::eventually;
using test::run_with_loop;
namespace x11 = platform::gdk_x11;

bool active(GtkWidget* w) {
  return call([&] { return bool(gtk_window_is_active(GTK_WINDOW(w))); });
}

void show_and_focus(test::WindowHarness& h) {
  h.m.send(h.id, WindowOp::Show);
  h.m.send(h.id, WindowOp::SetFocus);
}

// Iconic as the window manager records it on the window (WM_STATE, _NET_WM_STATE_HIDDEN).
TEST(DesktopGdkX11, AWindowIsIconicWhileTheWindowManagerHoldsItSo) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness h(240, 160);
  run_with_loop([&] {
    show_and_focus(h);
    ASSERT_TRUE(eventually([&] { return active(h.w); })) << "no window manager focus";
    auto iconic = [&] { return call([&] { return x11::iconic(gtk_widget_get_window(h.w)); }); };
    EXPECT_FALSE(iconic());
    call([&] { gtk_window_iconify(GTK_WINDOW(h.w)); });
    EXPECT_TRUE(eventually(iconic)) << "never iconic on the server";
    EXPECT_TRUE(h.m.query_as<bool>(h.id, WindowOp::IsMinimized));
    call([&] { gtk_window_deiconify(GTK_WINDOW(h.w)); });
    EXPECT_TRUE(eventually([&] { return !iconic(); })) << "still iconic on the server";
  });
}

// A window's class is the class name of WM_CLASS as the server holds it, read by Xlib on a
// connection of its own: the one GTK set, none of a class-less value, and nothing of a value
// of another type than STRING.
TEST(DesktopGdkX11, AWindowsClassIsTheClassOfItsWmClassOnTheServer) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness h(240, 160);
  run_with_loop([&] {
    h.m.send(h.id, WindowOp::Show);
    std::unique_ptr<Display, int (*)(Display*)> own(XOpenDisplay(nullptr), XCloseDisplay);
    Display* d = own.get();
    ASSERT_TRUE(d) << "cannot open the display";
    const Window xid = call([&] { return Window(x11::xid(gtk_widget_get_window(h.w))); });
    ASSERT_NE(xid, 0u);
    auto class_of = [&] { return call([&] { return x11::class_name(gtk_widget_get_window(h.w)); }); };
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(d, xid, &hint)) << "GTK set no WM_CLASS";
    const std::string set_by_gtk = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    EXPECT_FALSE(set_by_gtk.empty());
    EXPECT_EQ(class_of(), std::optional<std::string>(set_by_gtk));

    // Each change is on the server once XSync returns, before GDK's connection asks.
    const char lonely[] = "lonely";
    XChangeProperty(d, xid, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(lonely), 6);
    XSync(d, False);
    EXPECT_EQ(class_of(), std::optional<std::string>("")) << "an instance alone names no class";
    const long words[] = {1, 2};
    XChangeProperty(d, xid, XA_WM_CLASS, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(words), 2);
    XSync(d, False);
    EXPECT_EQ(class_of(), std::nullopt) << "a WM_CLASS that is no STRING";
  });
}

// The compositor hints are on the server once set: no shadow, and opaque as a whole.
TEST(DesktopGdkX11, CompositorHintsAreOnTheServer) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness h(240, 160);
  run_with_loop([&] {
    h.m.send(h.id, WindowOp::Show);
    std::unique_ptr<Display, int (*)(Display*)> own(XOpenDisplay(nullptr), XCloseDisplay);
    Display* d = own.get();
    ASSERT_TRUE(d) << "cannot open the display";
    const Window xid = call([&] {
      GdkWindow* g = gtk_widget_get_window(h.w);
      x11::set_compositor_hints(g);
      gdk_display_sync(gdk_window_get_display(g));  // the changes have reached the server
      return Window(x11::xid(g));
    });
    auto cardinal = [&](const char* name) -> std::optional<unsigned long> {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, xid, XInternAtom(d, name, False), 0, 2, False, XA_CARDINAL, &type, &format, &n,
                             &after, &data) != Success)
        return std::nullopt;
      std::unique_ptr<unsigned char, int (*)(void*)> hold(data, XFree);
      if (type != XA_CARDINAL || format != 32 || n != 1) return std::nullopt;
      return *reinterpret_cast<unsigned long*>(data) & 0xffffffffUL;
    };
    EXPECT_EQ(cardinal("_COMPTON_SHADOW"), 0ul);
    EXPECT_EQ(cardinal("_NET_WM_WINDOW_OPACITY"), 0xffffffffUL);
  });
}

// A window holding the keyboard lets go once the window manager makes another window active.
TEST(DesktopGdkX11, AnotherWindowMadeActiveEndsTheKeyboardHold) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness holder(240, 160), other(240, 160);
  run_with_loop([&] {
    show_and_focus(holder);
    ASSERT_TRUE(eventually([&] { return active(holder.w); })) << "no window manager focus";
    ASSERT_TRUE(call([&] { return hold_keyboard(holder.w); })) << "the server refused the keyboard";
    EXPECT_TRUE(call([&] { return holds_keyboard(holder.w); }));
    EXPECT_EQ(call([&] { return x11::active_window(gdk_display_get_default()); }),
              call([&] { return x11::xid(gtk_widget_get_window(holder.w)); }));
    show_and_focus(other);
    EXPECT_TRUE(eventually([&] { return !call([&] { return holds_keyboard(holder.w); }); }))
        << "the hold outlived another window's activation";
    EXPECT_TRUE(eventually([&] { return active(other.w); }));
  });
}

}  // namespace
}  // namespace lv::webview
