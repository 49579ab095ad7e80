// Window messages carried out on real GTK windows, sent from a worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "desktop_fixture.h"
#include "runtime/main_loop.h"
#include "support/wait.h"
#include "runtime/window_messages.h"
#include "webview/gtk_window_backend.h"
#include "window_harness.h"

// After our headers: Xlib's macros (None, ...) would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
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

// Polls `done` on the main thread until it holds; generous, as window managers take their time.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = lv::test::kGenerous) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (call(done)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool urgent(GtkWidget* w) {
  return call([&] { return bool(gtk_window_get_urgency_hint(GTK_WINDOW(w))); });
}

std::optional<AttentionKind> attention(AttentionKind k) { return k; }

TEST(DesktopWindowMessages, AttentionRequestsEndAsTheirKindSays) {
  LV_REQUIRE_DISPLAY();
  // Three windows that are not focused (not shown yet), so the requests are carried out.
  test::WindowHarness replaced(200, 100), cancelled(200, 100), probe(200, 100);
  const std::optional<AttentionKind> stop;

  run_with_loop([&] {
    // An informational request is replaced by a critical one: its timer must not end it.
    replaced.m.send(replaced.id, WindowOp::RequestUserAttention,
                    attention(AttentionKind::Informational));
    replaced.m.send(replaced.id, WindowOp::RequestUserAttention,
                    attention(AttentionKind::Critical));
    // Cleared at once, and the pending timer goes with it.
    cancelled.m.send(cancelled.id, WindowOp::RequestUserAttention,
                     attention(AttentionKind::Informational));
    ASSERT_TRUE(urgent(cancelled.w));
    cancelled.m.send(cancelled.id, WindowOp::RequestUserAttention, stop);
    EXPECT_FALSE(urgent(cancelled.w));
    cancelled.m.send(cancelled.id, WindowOp::RequestUserAttention,
                     attention(AttentionKind::Critical));

    // Started last, so the earlier timers have had their turn once this one has run.
    probe.m.send(probe.id, WindowOp::RequestUserAttention,
                 attention(AttentionKind::Informational));
    EXPECT_TRUE(urgent(probe.w));
    EXPECT_TRUE(eventually([&] { return !gtk_window_get_urgency_hint(GTK_WINDOW(probe.w)); }))
        << "an informational request ends by itself";
    EXPECT_TRUE(urgent(replaced.w));
    EXPECT_TRUE(urgent(cancelled.w));

    // A critical request lasts until the window gets the focus.
    replaced.m.send(replaced.id, WindowOp::Show);
    replaced.m.send(replaced.id, WindowOp::SetFocus);
    EXPECT_TRUE(eventually([&] { return !gtk_window_get_urgency_hint(GTK_WINDOW(replaced.w)); }));
    cancelled.m.send(cancelled.id, WindowOp::RequestUserAttention, stop);
    EXPECT_FALSE(urgent(cancelled.w));
  });
}

bool active(GtkWidget* w) { return gtk_window_is_active(GTK_WINDOW(w)); }

void show_and_focus(test::WindowHarness& h) {
  h.m.send(h.id, WindowOp::Show);
  h.m.send(h.id, WindowOp::SetFocus);
}

TEST(DesktopWindowMessages, SetFocusMovesTheFocusBetweenToplevels) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness first(300, 200), second(300, 200);

  run_with_loop([&] {
    show_and_focus(first);
    ASSERT_TRUE(eventually([&] { return active(first.w); })) << "no window manager focus";
    show_and_focus(second);
    EXPECT_TRUE(eventually([&] { return active(second.w) && !active(first.w); }));
    EXPECT_TRUE(second.m.query_as<bool>(second.id, WindowOp::IsFocused));
    first.m.send(first.id, WindowOp::SetFocus);
    EXPECT_TRUE(eventually([&] { return active(first.w) && !active(second.w); }));
  });
}

// Another client's view of the root window: the activation requests sent to the window manager.
class RootListener {
 public:
  RootListener() : x_(XOpenDisplay(nullptr)) {
    if (!x_) return;
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    XSync(x_, False);
  }
  ~RootListener() {
    if (x_) XCloseDisplay(x_);
  }
  RootListener(const RootListener&) = delete;
  RootListener& operator=(const RootListener&) = delete;
  bool ok() const { return x_ != nullptr; }

  // The next request for `window` with the given source indication.
  std::optional<XClientMessageEvent> request_for(Window window, long source) {
    Atom net_active = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
    auto until = std::chrono::steady_clock::now() + lv::test::kGenerous;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(x_)) {
        XEvent ev{};
        XNextEvent(x_, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == net_active &&
            ev.xclient.window == window && ev.xclient.data.l[0] == source)
          return ev.xclient;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  Display* x_;
};

Window xid_of(GtkWidget* w) {
  return call([&] { return Window(gdk_x11_window_get_xid(gtk_widget_get_window(w))); });
}

TEST(DesktopWindowMessages, SetFocusAsksTheWindowManagerAgainWhenPresentIsNotEnough) {
  LV_REQUIRE_DISPLAY();
  test::WindowHarness active_one(300, 200), refused(300, 200);

  run_with_loop([&] {
    show_and_focus(active_one);
    ASSERT_TRUE(eventually([&] { return active(active_one.w); })) << "no window manager focus";
    // A window that takes no focus stays inactive after the present.
    refused.m.send(refused.id, WindowOp::SetFocusable, false);
    refused.m.send(refused.id, WindowOp::Show);
    ASSERT_TRUE(eventually([&] { return bool(gtk_widget_get_mapped(refused.w)); }));

    RootListener root;
    ASSERT_TRUE(root.ok());
    refused.m.send(refused.id, WindowOp::SetFocus);
    auto pager = root.request_for(xid_of(refused.w), 2);
    ASSERT_TRUE(pager) << "no second activation request";
    EXPECT_NE(pager->data.l[1], 0) << "a real time stamp";
    EXPECT_EQ(Window(pager->data.l[2]), xid_of(active_one.w)) << "the active window";
    EXPECT_TRUE(call([&] { return active(active_one.w); }));
  });
}

}  // namespace
}  // namespace lv::webview
