// Window messages carried out on real GTK windows, sent from a worker thread.
#include <gtest/gtest.h>

#include "desktop_fixture.h"
#include "runtime/main_loop.h"
#include "runtime/window_messages.h"
#include "webview/gtk_window_backend.h"
#include "window_harness.h"

// After our headers: Xlib's macros (None, ...) would clash with their names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace lv::webview {
namespace {

using namespace lv::runtime;
using test::run_with_loop;

TEST(DesktopWindowMessages, QueriesAndChangesFromAWorker) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness h(300, 200);
  auto& m = h.m;
  auto& store = h.store;
  auto id = h.id;
  auto* w = h.w;
  gtk_widget_realize(w);

  run_with_loop([&] {
    ASSERT_TRUE(m.send(id, WindowOp::SetTitle, std::string("창 제목")));
    EXPECT_EQ(m.query_as<std::string>(id, WindowOp::Title), "창 제목");

    EXPECT_FALSE(m.query_as<bool>(id, WindowOp::IsVisible));
    m.send(id, WindowOp::Show);
    EXPECT_TRUE(m.query_as<bool>(id, WindowOp::IsVisible));
    m.send(id, WindowOp::Hide);
    EXPECT_FALSE(m.query_as<bool>(id, WindowOp::IsVisible));

    m.send(id, WindowOp::SetEnabled, false);
    EXPECT_FALSE(m.query_as<bool>(id, WindowOp::IsEnabled));
    m.send(id, WindowOp::SetAlwaysOnTop, true);
    EXPECT_TRUE(m.query_as<bool>(id, WindowOp::IsAlwaysOnTop));

    auto h = m.query_as<NativeHandle>(id, WindowOp::WindowHandle);
    EXPECT_EQ(h.window, call([&] { return gdk_x11_window_get_xid(gtk_widget_get_window(w)); }));
    EXPECT_NE(h.display, nullptr);

    auto mons = m.query_as<std::vector<MonitorHandle>>(id, WindowOp::AvailableMonitors);
    ASSERT_FALSE(mons.empty());
    EXPECT_TRUE(m.query_as<std::optional<MonitorHandle>>(id, WindowOp::PrimaryMonitor));
    // Far outside the screen: no monitor.
    EXPECT_FALSE(m.query_as<std::optional<MonitorHandle>>(id, WindowOp::MonitorFromPoint,
                                                          MonitorPoint{-50000, -50000}));

    // Once the window is gone from the table, a query fails instead of answering.
    call([&] { store.take(id); });
    EXPECT_THROW(m.query(id, WindowOp::Title), SendError);
  });
}

}  // namespace
}  // namespace lv::webview
