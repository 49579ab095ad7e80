// The window-message table against a fake windowing back-end: lookups, replies, the drop of
// messages for missing windows, and the rules the table adds around the back-end.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/panic.h"
#include "runtime/main_loop.h"
#include "runtime/webview_messages.h"
#include "runtime/window_messages.h"
#include "fake_backends.h"

namespace lv::runtime {
namespace {

// Only its address matters: it serves as a native window handle that is not null.
int dummy_window;

// Passing null gives a record the table knows but that has no native window, a case the messages
// treat like a missing window.
WindowRecord window_of(NativeWindow w) {
  WindowRecord r;
  r.native = w;
  return r;
}

// Sets up the three cases a message can meet: a live window, one registered without a native
// window, and an identifier that was never inserted. The test thread acts as the main thread, so
// messages sent from it need no drain to take effect.
class WindowMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    set_main_thread();
    reopen_for_test();
    drain_for_test();
    store.insert(live, window_of(&dummy_window));
    store.insert(surfaceless, window_of(nullptr));
  }
  void TearDown() override {
    reopen_for_test();
    drain_for_test();
  }
  // Returns only what this one message caused, since the log is cleared first. Nothing is drained
  // here, so the helper works only from the main thread, where a send has taken effect by the time
  // it returns.
  std::vector<std::string> after(WindowOp op, WindowPayload p = {}) {
    be.calls.clear();
    EXPECT_TRUE(messenger.send(live, op, std::move(p)));
    return be.calls;
  }

  FakeBackend be;
  WindowTable store;
  // Has to stay below the store and the back-end, because members are initialised in the order of
  // their declaration.
  WindowMessenger messenger{store, be};
  WindowId live{1}, surfaceless{2}, missing{3};
};

TEST_F(WindowMessages, TableFollowsMessageOrderWithNames) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < kWindowOpCount; ++i) {
    auto& row = window_message_row(static_cast<WindowOp>(i));
    // Rows are found by using the message's number as an index, so a row out of place would run
    // another message's handler.
    EXPECT_EQ(static_cast<std::size_t>(row.op), i);
    names.insert(row.name);
    // Members 1 to 24 are the queries.
    EXPECT_EQ(row.answers, i >= 1 && i <= 24) << row.name;
  }
  // A name used twice would make the set smaller than the table.
  EXPECT_EQ(names.size(), kWindowOpCount);
  EXPECT_STREQ(window_message_row(WindowOp::RequestRedraw).name, "RequestRedraw");
}

TEST_F(WindowMessages, EveryQueryOnAMissingOrSurfacelessWindowFailsToReceive) {
  for (std::size_t i = 1; i <= 24; ++i) {
    auto op = static_cast<WindowOp>(i);
    WindowPayload p;
    // This query needs a point to look up; the others here run with an empty payload.
    if (op == WindowOp::MonitorFromPoint) p = MonitorPoint{5, 5};
    for (auto id : {missing, surfaceless}) {
      try {
        messenger.query(id, op, p);
        // Reached only when the query returned instead of throwing.
        ADD_FAILURE() << window_message_row(op).name << " answered";
      } catch (const SendError& e) {
        EXPECT_STREQ(e.what(), "failed to receive message") << window_message_row(op).name;
      }
    }
    // The live window answers the same query.
    EXPECT_NO_THROW(messenger.query(live, op, p)) << window_message_row(op).name;
  }
  // Holds for the live window as well: none of the queries changed anything in the back-end.
  EXPECT_TRUE(be.calls.empty());
}

// Every change with the payload it takes: the live window's reaches the back-end (unless the
// change has no meaning on this platform), the same change to a missing window or to one
// without a native window reaches nothing.
TEST_F(WindowMessages, ChangesToAMissingWindowDoNothing) {
  using O = WindowOp;
  // One pixel, so four bytes of colour data.
  auto icon = std::make_shared<const WindowIcon>(WindowIcon{1, 1, {0, 0, 0, 255}});
  const std::optional<UnitSize> limit = UnitSize{false, 40, 30};
  struct Change {
    WindowOp op;
    WindowPayload payload;
    bool acts = true;  // false: nothing to do on X11, for a live window too
  };
  const std::vector<Change> changes = {
      {O::Center, {}},
      {O::RequestUserAttention, std::optional<AttentionKind>(AttentionKind::Critical)},
      {O::SetEnabled, false},
      {O::SetResizable, false},
      {O::SetMaximizable, false},
      {O::SetMinimizable, false},
      {O::SetClosable, false},
      {O::SetTitle, std::string("새 제목")},
      {O::Maximize, {}},
      {O::Unmaximize, {}},
      {O::Minimize, {}},
      {O::Unminimize, {}},
      {O::Show, {}},
      {O::Hide, {}},
      {O::SetDecorations, false},
      {O::SetShadow, false},
      {O::SetAlwaysOnBottom, true},
      {O::SetAlwaysOnTop, true},
      {O::SetVisibleOnAllWorkspaces, true, false},
      {O::SetContentProtected, true},
      {O::SetSize, UnitSize{true, 300, 200}},
      {O::SetMinSize, limit},
      {O::SetMaxSize, limit},
      {O::SetSizeConstraints, SizeConstraints{UnitLength{false, 10}, {}, {}, {}}},
      {O::SetPosition, UnitPosition{false, 5, 6}},
      {O::SetFullscreen, true},
      {O::SetFocus, {}},
      {O::SetFocusable, false},
      {O::SetIcon, IconRef(icon)},
      {O::SetSkipTaskbar, true},
      {O::SetCursorGrab, true},
      {O::SetCursorVisible, false},
      {O::SetCursorIcon, CursorIcon{2}},
      {O::SetCursorPosition, UnitPosition{true, 1, 2}},
      {O::SetIgnoreCursorEvents, true},
      {O::SetBadgeCount, BadgeCount{3, {}}, false},
      {O::ReservedText, std::string("x"), false},
      {O::SetOverlayIcon, std::optional<IconRef>(icon), false},
      {O::SetProgressBar, TaskbarProgress{ProgressStatus::Normal, 40, std::nullopt}},
      {O::SetTitleBarStyle, std::uint8_t{1}, false},
      {O::ReservedSetting, true, false},
      {O::SetTheme, std::optional<WindowTheme>(WindowTheme::Dark)},
      {O::SetBackgroundColor, std::optional<Color>(Color{1, 2, 3, 255})},
      {O::StartDragging, {}},
      {O::StartResizeDragging, ResizeEdge::West},
      {O::RequestRedraw, {}},
  };
  // Every change but closing and destroying, which the messenger refuses.
  std::set<WindowOp> covered;
  for (const auto& c : changes) covered.insert(c.op);
  // Starts behind the queries, which end at 24. A message added to the enum without a row in the
  // list above fails here, so the list cannot silently fall behind.
  for (std::size_t i = 25; i < kWindowOpCount; ++i) {
    auto op = static_cast<WindowOp>(i);
    EXPECT_EQ(covered.count(op), op == O::Close || op == O::Destroy ? 0u : 1u) << window_message_row(op).name;
  }
  for (const auto& c : changes) {
    const char* name = window_message_row(c.op).name;
    // A live window that is shown, not focused, on the fake's monitor: each change applies.
    be.flags.clear();
    // The changes write into this same map, so without a reset an earlier row could decide whether
    // a later one acts.
    be.flags[WindowFlag::Visible] = true;
    be.calls.clear();
    EXPECT_TRUE(messenger.send(live, c.op, c.payload)) << name;
    drain_for_test();
    EXPECT_EQ(!be.calls.empty(), c.acts) << name;
    be.calls.clear();
    // The result says that the message was accepted, not that it had an effect, so it is true even
    // though the window does not exist.
    EXPECT_TRUE(messenger.send(missing, c.op, c.payload)) << name;
    EXPECT_TRUE(messenger.send(surfaceless, c.op, c.payload)) << name;
    drain_for_test();
    EXPECT_TRUE(be.calls.empty()) << name;
  }
}

TEST_F(WindowMessages, QueryFromAnotherThreadIsAnsweredOnTheMainThread) {
  std::string title;
  // The worker blocks inside the query until the main thread has answered, so the join has to come
  // after the drain.
  std::thread t([&] { title = messenger.query_as<std::string>(live, WindowOp::Title); });
  while (queued_for_test() == 0) std::this_thread::yield();
  // One drain is enough, because the loop above has already seen the request in the queue.
  drain_for_test();
  t.join();
  EXPECT_EQ(title, "제목");
}

TEST_F(WindowMessages, QueryAfterTheLoopEndedFailsToSend) {
  close_main_loop();
  // Asked from a worker, the path that has to go through the queue. The error is about sending
  // because the queue was closed before the request was made.
  std::thread t([&] {
    try {
      messenger.query(live, WindowOp::IsVisible);
      ADD_FAILURE();
    } catch (const SendError& e) {
      EXPECT_STREQ(e.what(), "failed to send message");
    }
  });
  t.join();
}

TEST_F(WindowMessages, RepliesCarryTheBackEndsValues) {
  EXPECT_EQ(messenger.query_as<double>(live, WindowOp::ScaleFactor), 2.0);
  EXPECT_EQ(messenger.query_as<Point>(live, WindowOp::InnerPosition), (Point{10, 40}));
  EXPECT_EQ(messenger.query_as<Point>(live, WindowOp::OuterPosition), (Point{10, 10}));
  EXPECT_EQ(messenger.query_as<PixelSize>(live, WindowOp::OuterSize), (PixelSize{400, 300}));
  // Set directly in the fake, without a message. The minimized flag queried below was never set
  // and so reads as false.
  be.flags[WindowFlag::Maximized] = true;
  EXPECT_TRUE(messenger.query_as<bool>(live, WindowOp::IsMaximized));
  EXPECT_FALSE(messenger.query_as<bool>(live, WindowOp::IsMinimized));
  EXPECT_EQ(messenger.query_as<NativeHandle>(live, WindowOp::WindowHandle).window, 0x1234u);
  // The reply carries just the handles, in the order the back-end lists its monitors.
  EXPECT_EQ(messenger.query_as<std::vector<MonitorHandle>>(live, WindowOp::AvailableMonitors),
            (std::vector<MonitorHandle>{1, 2}));
}

// The left and top edges belong to a monitor, the right and bottom ones do not: x 1920 is on the
// second monitor, and 3200 = 1920 + 1280 is on none. At x 2000, y 1030 lies below the second
// monitor's 1024 rows. NaN coordinates give the same monitor as the origin.
TEST(MonitorAt, ContainmentSaturationAndNaN) {
  std::vector<MonitorInfo> mons{{1, {0, 0, 1920, 1080}, {}},
                                {2, {1920, 0, 1280, 1024}, {}},
                                {3, {std::numeric_limits<std::int32_t>::max() - 10, 0, 10, 10}, {}}};
  struct Case {
    double x, y;
    std::optional<MonitorHandle> want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 0, 1},
      {1919.9, 1079.9, 1},
      {1920, 0, 2},
      {3199, 1023, 2},
      {3200, 0, {}},
      {-1, 0, {}},
      {2000, 1030, {}},
      {nan, nan, 1},
      {1e12, 5, {}},
      {-1e12, 5, {}},
  };
  for (auto& c : cases) EXPECT_EQ(monitor_at(mons, c.x, c.y), c.want) << c.x << "," << c.y;
  // Far right saturates to INT32_MAX, just past the last monitor's right edge.
  EXPECT_EQ(monitor_at(mons, 1e12, 5), std::nullopt);
  // The third monitor covers the ten columns before INT32_MAX, so the largest value minus one is
  // its last column.
  EXPECT_EQ(monitor_at(mons, double(std::numeric_limits<std::int32_t>::max() - 1), 5), 3u);
}

// Resize borders belong to a window that is resizable and has no decorations. A change that makes
// both true attaches them, one that ends the state detaches them, and one that leaves it unmet,
// such as making a decorated window resizable, touches nothing. A shadow change refreshes in both
// rows, even for the decorated window.
TEST_F(WindowMessages, ResizeBorderUpkeep) {
  struct Case {
    bool decorated, resizable, shadow;
    WindowOp op;
    bool value;
    std::string border;  // the resize-border call, "" for none
  };
  const Case cases[] = {
      {true, false, false, WindowOp::SetResizable, true, ""},
      {false, false, true, WindowOp::SetResizable, true, "attach shadow"},
      {false, true, false, WindowOp::SetResizable, false, "detach"},
      {false, false, false, WindowOp::SetDecorations, false, ""},
      {true, true, false, WindowOp::SetDecorations, false, "attach"},
      {true, true, true, WindowOp::SetDecorations, false, "attach shadow"},
      {false, true, false, WindowOp::SetDecorations, true, "detach"},
      {true, false, false, WindowOp::SetShadow, true, "refresh shadow"},
      {false, true, true, WindowOp::SetShadow, false, "refresh"},
  };
  for (auto& c : cases) {
    // Replaces the whole map, so flags left by the previous case are gone.
    be.flags = {{WindowFlag::Decorated, c.decorated},
                {WindowFlag::Resizable, c.resizable},
                {WindowFlag::Shadow, c.shadow}};
    auto calls = after(c.op, c.value);
    ASSERT_FALSE(calls.empty());
    // The first entry is the flag change itself; border work, if there is any, comes second.
    std::string border = calls.size() > 1 ? calls[1] : "";
    EXPECT_EQ(border, c.border) << window_message_row(c.op).name << " " << c.value;
  }
}

TEST_F(WindowMessages, ProgressIsLimitedAndStatusKeptWhenAbsent) {
  after(WindowOp::SetProgressBar, TaskbarProgress{std::nullopt, 150, std::nullopt});
  // 150 is cut to 100 before it reaches the back-end.
  EXPECT_EQ(be.last_progress, 100u);
  EXPECT_EQ(be.last_status, std::nullopt);
  after(WindowOp::SetProgressBar, TaskbarProgress{ProgressStatus::None, std::nullopt, {}});
  // An absent value is handed on as absent, not turned into zero.
  EXPECT_EQ(be.last_progress, std::nullopt);
  EXPECT_EQ(be.last_status, ProgressStatus::None);
  after(WindowOp::SetProgressBar, TaskbarProgress{std::nullopt, 40, std::nullopt});
  EXPECT_EQ(be.last_progress, 40u);
}

// Attention is skipped for a focused window unless it is minimized, when the request goes through.
// Focus is skipped both for a window that already has it and for a minimized one, so of the states
// tried here only the visible, unfocused window receives it.
TEST_F(WindowMessages, AttentionAndFocusSkipTheActiveWindow) {
  be.flags = {{WindowFlag::Focused, true}, {WindowFlag::Visible, true}};
  EXPECT_TRUE(after(WindowOp::RequestUserAttention,
                    std::optional<AttentionKind>(AttentionKind::Critical))
                  .empty());
  EXPECT_TRUE(after(WindowOp::SetFocus).empty());
  be.flags[WindowFlag::Minimized] = true;
  // An empty attention kind is still passed on to the back-end and not swallowed.
  EXPECT_EQ(after(WindowOp::RequestUserAttention, std::optional<AttentionKind>()).size(), 1u);
  EXPECT_TRUE(after(WindowOp::SetFocus).empty());  // minimized: not focused either
  be.flags = {{WindowFlag::Visible, true}};
  EXPECT_EQ(after(WindowOp::SetFocus),
            std::vector<std::string>{"act " + std::to_string(int(WindowAction::Focus))});
}

TEST_F(WindowMessages, CenterUsesTheCurrentMonitorsWorkArea) {
  after(WindowOp::Center);
  EXPECT_FALSE(be.last_position.logical);
  // Uses the work area and the outer size, giving x 760 and y 30 + 375 = 405. With the inner
  // height of 270 the y would be 420.
  EXPECT_EQ(be.last_position.x, (1920 - 400) / 2);
  EXPECT_EQ(be.last_position.y, 30 + (1050 - 300) / 2);
  be.current = 2;
  after(WindowOp::Center);
  // The second monitor's own origin is added: 1920 + 440 = 2360.
  EXPECT_EQ(be.last_position.x, 1920 + (1280 - 400) / 2);
}

TEST_F(WindowMessages, ResizeDragEdgesAndNoEffectMembers) {
  const std::pair<ResizeEdge, Edge> edges[] = {
      // clang-format off
      {ResizeEdge::East, Edge::Right},          {ResizeEdge::North, Edge::Top},
      {ResizeEdge::NorthEast, Edge::TopRight},  {ResizeEdge::NorthWest, Edge::TopLeft},
      {ResizeEdge::South, Edge::Bottom},        {ResizeEdge::SouthEast, Edge::BottomRight},
      {ResizeEdge::SouthWest, Edge::BottomLeft}, {ResizeEdge::West, Edge::Left}};
      // clang-format on
  for (auto [edge, code] : edges) EXPECT_EQ(resize_edge_code(edge), code);
  // The fake prints the edge as a number, so this also pins Edge::Left to the value 10.
  EXPECT_EQ(after(WindowOp::StartResizeDragging, ResizeEdge::West),
            std::vector<std::string>{"resize drag 10"});
  // These three are accepted for a live window but lead to no back-end call.
  EXPECT_TRUE(after(WindowOp::SetVisibleOnAllWorkspaces, true).empty());
  EXPECT_TRUE(after(WindowOp::SetBadgeCount, BadgeCount{3, {}}).empty());
  EXPECT_TRUE(after(WindowOp::SetTitleBarStyle, std::uint8_t{1}).empty());
}

TEST_F(WindowMessages, CloseAndDestroyAreNotSentThroughTheTable) {
  // Refused with false even though the window is live, unlike changes to a missing window, which
  // are accepted and dropped.
  EXPECT_FALSE(messenger.send(live, WindowOp::Close));
  EXPECT_FALSE(messenger.send(live, WindowOp::Destroy));
  EXPECT_TRUE(be.calls.empty());
}

TEST_F(WindowMessages, AddListenerReplacesTheOneUnderTheSameId) {
  auto first = std::make_shared<int>(1);
  // Taken before the pointer is moved into the message. From then on the table holds the only
  // owner, so expiry below proves that the replaced listener was destroyed.
  std::weak_ptr<int> first_alive = first;
  after(WindowOp::AddListener, ListenerEntry{7, std::move(first)});
  after(WindowOp::AddListener, ListenerEntry{7, std::make_shared<int>(2)});
  // Copied out so that the store is not kept borrowed during the checks.
  auto rec = store.borrow()->at(live).listeners;
  ASSERT_EQ(rec->by_id.size(), 1u);
  EXPECT_EQ(*std::any_cast<std::shared_ptr<int>>(rec->by_id.at(7)), 2);
  EXPECT_TRUE(first_alive.expired());
}


// Web-view messages.

int other_window;

// Gives one window three web views and a second window none, next to a window without a native
// handle. The missing window and the absent view are never inserted. Sizes come from an 800 × 600
// client area at scale 1.0 unless a test changes them.
class WebviewMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    set_main_thread();
    reopen_for_test();
    drain_for_test();
    WindowRecord a = window_of(&dummy_window);
    // The order of insertion matters, since the close and move tests compare the remaining views
    // as a sequence.
    for (auto id : {v1, v2, v3}) a.webviews.push_back(record(id));
    store.insert(wa, std::move(a));
    store.insert(wb, window_of(&other_window));
    store.insert(surfaceless, window_of(nullptr));
  }
  void TearDown() override {
    reopen_for_test();
    drain_for_test();
  }
  static WebviewRecord record(WebviewId id) {
    WebviewRecord r;
    r.id = id;
    // The address of this allocation serves as the native view. The table's record is its only
    // owner, so a test can watch a weak pointer to see when the view is destroyed.
    r.view = std::make_shared<int>(int(id.value));
    return r;
  }
  std::vector<WebviewId> ids(WindowId w) {
    std::vector<WebviewId> out;
    for (auto& r : store.borrow()->at(w).webviews) out.push_back(r.id);
    return out;
  }
  // The returned reference outlives the borrow taken here. Use it before sending a message that
  // closes or moves a view, because that changes the list it points into.
  WebviewRecord& rec(WindowId w, WebviewId v) {
    for (auto& r : store.borrow_mut()->at(w).webviews)
      if (r.id == v) return r;
    throw std::runtime_error("no such web view");
  }
  // Looks only in the first window, so it throws for a view that has been moved away or closed.
  NativeWebview view(WebviewId v) { return rec(wa, v).view.get(); }
  // Empty while auto-resize is off; otherwise it holds the view's position and size as fractions
  // of the client area.
  std::optional<WebviewBounds> cell(WebviewId v) { return rec(wa, v).bounds->bounds; }

  ViewSizeBackend windows;
  FakeWebviews views;
  WindowTable store;
  WebviewMessenger m{store, windows, views};
  WindowId wa{10}, wb{11}, surfaceless{12}, missing{13};
  WebviewId v1{1}, v2{2}, v3{3}, absent{9};
};

TEST_F(WebviewMessages, TableFollowsMessageOrder) {
  // The order is checked at compile time; what the table says of each message is not.
  const std::set<std::string> queries = {"GetCookiesForUrl", "GetAllCookies", "MoveToWindow",
                                         "GetUrl", "GetBounds", "GetPosition",
                                         "GetSize"};
  std::set<std::string> names;
  for (std::size_t i = 0; i < kWebviewOpCount; ++i) {
    auto& row = webview_message_row(static_cast<WebviewOp>(i));
    names.insert(row.name);
    // Moving a view to another window counts as a query, because its sender has to learn whether
    // the move failed.
    EXPECT_EQ(row.answers, queries.count(row.name) == 1) << row.name;
    EXPECT_NE(row.run, nullptr) << row.name;
  }
  EXPECT_EQ(names.size(), kWebviewOpCount);
  EXPECT_STREQ(webview_message_row(WebviewOp::AddWebviewListener).name, "AddWebviewListener");
  EXPECT_STREQ(webview_message_row(WebviewOp::WithWebviewController).name,
               "WithWebviewController");
  EXPECT_STREQ(webview_message_row(WebviewOp::GetSize).name, "GetSize");
}

TEST_F(WebviewMessages, QueriesOnGoneWindowsOrViewsFailToReceive) {
  // Three ways to miss: no such window, a window without a native handle, and a good window
  // without that view.
  const std::pair<WindowId, WebviewId> gone[] = {{missing, v1}, {surfaceless, v1}, {wa, absent}};
  for (auto op : {WebviewOp::GetUrl, WebviewOp::GetBounds, WebviewOp::GetPosition,
                  WebviewOp::GetSize, WebviewOp::GetAllCookies}) {
    for (auto [w, v] : gone) {
      try {
        m.ask(w, v, op);
        ADD_FAILURE() << webview_message_row(op).name;
      } catch (const SendError& e) {
        EXPECT_STREQ(e.what(), "failed to receive message");
      }
    }
    EXPECT_NO_THROW(m.ask(wa, v1, op));
  }
}

TEST_F(WebviewMessages, AnswersAndLibraryFailures) {
  EXPECT_EQ(std::get<std::string>(m.ask(wa, v1, WebviewOp::GetUrl)), "lumivane://localhost/");
  EXPECT_EQ(std::get<std::vector<Cookie>>(m.ask(wa, v1, WebviewOp::GetCookiesForUrl,
                                                std::string("https://example.org/")))
                .size(),
            1u);
  // The view was found but the library gave no cookies, so the failure arrives as a value in the
  // reply. An exception is kept for windows or views that are gone.
  EXPECT_EQ(std::get<RuntimeFailure>(m.ask(wa, v1, WebviewOp::GetCookiesForUrl,
                                           std::string("bad")))
                .message,
            "failed to send message");
  views.fail_bounds = true;
  // The size is derived from the bounds, so a failed bounds read fails this query as well.
  EXPECT_EQ(std::get<RuntimeFailure>(m.ask(wa, v1, WebviewOp::GetSize)).message,
            "failed to send message");
  std::string got;
  m.send(wa, v1, WebviewOp::RunScriptWithResult, ScriptWithResult{"1+1", [&](std::string r) {
                                                                    got = r;
                                                                  }});
  // The fake calls back at once and the send ran inline, so the result is here without a drain.
  EXPECT_EQ(got, "42");
}

TEST_F(WebviewMessages, PhysicalAnswersRoundAndSaturate) {
  windows.scale = 1.5;
  views.rects[view(v1)] = {{true, 10.5, -3}, {true, 3e9, 7}};
  EXPECT_EQ(std::get<Point>(m.ask(wa, v1, WebviewOp::GetPosition)), (Point{16, -5}));
  EXPECT_EQ(std::get<PixelSize>(m.ask(wa, v1, WebviewOp::GetSize)),
            (PixelSize{std::numeric_limits<std::uint32_t>::max(), 11}));
  // A position already in physical units is not scaled again. The NaN width becomes 0, while the
  // height is still converted, 2 × 1.5 = 3.
  views.rects[view(v1)] = {{false, 7, 8}, {true, std::numeric_limits<double>::quiet_NaN(), 2}};
  EXPECT_EQ(std::get<Point>(m.ask(wa, v1, WebviewOp::GetPosition)), (Point{7, 8}));
  EXPECT_EQ(std::get<PixelSize>(m.ask(wa, v1, WebviewOp::GetSize)), (PixelSize{0, 3}));
}

TEST_F(WebviewMessages, AutoResizeRatiosFollowMovesAndSizes) {
  views.rects[view(v1)] = {{true, 200, 150}, {true, 400, 300}};
  // Switching on reads the current bounds and divides them by the client area: 200 / 800 = 0.25
  // and 400 / 800 = 0.5.
  m.send(wa, v1, WebviewOp::SetAutoResize, true);
  auto b = cell(v1);
  ASSERT_TRUE(b);
  EXPECT_FLOAT_EQ(b->x_rate, 0.25f);
  EXPECT_FLOAT_EQ(b->y_rate, 0.25f);
  EXPECT_FLOAT_EQ(b->width_rate, 0.5f);
  EXPECT_FLOAT_EQ(b->height_rate, 0.5f);

  // A move recomputes only the position ratios, 400 / 800 = 0.5; the width ratio stays as it was.
  m.send(wa, v1, WebviewOp::SetWebviewPosition, UnitPosition{false, 400, 300});
  b = cell(v1);
  EXPECT_FLOAT_EQ(b->x_rate, 0.5f);
  EXPECT_FLOAT_EQ(b->width_rate, 0.5f);
  // A resize does the reverse: 80 / 800 = 0.1 for the width, with the position ratio kept.
  m.send(wa, v1, WebviewOp::SetWebviewSize, UnitSize{true, 80, 60});
  b = cell(v1);
  EXPECT_FLOAT_EQ(b->x_rate, 0.5f);
  EXPECT_FLOAT_EQ(b->width_rate, 0.1f);
  // The back-end takes a whole rectangle, so a resize has to pass the existing position along or
  // the view would jump.
  EXPECT_EQ(views.rects[view(v1)].position.x, 400);

  // A failed set keeps the new ratios.
  views.fail_set = true;
  m.send(wa, v1, WebviewOp::SetWebviewBounds, UnitRect{{true, 0, 0}, {true, 800, 600}});
  EXPECT_FLOAT_EQ(cell(v1)->width_rate, 1.0f);

  // An empty client area gives no ratios: the previous ones stay.
  windows.client = {0, 600};
  // The set still fails here too. The ratio of 1.0 comes from the message before, 800 / 800.
  m.send(wa, v1, WebviewOp::SetWebviewBounds, UnitRect{{true, 5, 5}, {true, 5, 5}});
  EXPECT_FLOAT_EQ(cell(v1)->width_rate, 1.0f);

  // Off while the bounds cannot be read leaves auto-resize on.
  views.fail_bounds = true;
  m.send(wa, v1, WebviewOp::SetAutoResize, false);
  EXPECT_TRUE(cell(v1));
  views.fail_bounds = false;
  // The same request succeeds once the bounds can be read, and it clears the ratios.
  m.send(wa, v1, WebviewOp::SetAutoResize, false);
  EXPECT_FALSE(cell(v1));

  // Without auto-resize the cell stays empty.
  windows.client = {800, 600};
  m.send(wa, v2, WebviewOp::SetWebviewPosition, UnitPosition{true, 1, 1});
  EXPECT_FALSE(cell(v2));
}

TEST(RelativeBounds, NotAppliedFromEmptyOrNonFiniteInputs) {
  WebviewBounds half{0.5f, 0.5f, 0.5f, 0.5f};
  // The client area is physical and the result logical: 1600 / 2.0 = 800 gives x 400, and 1200 /
  // 2.0 = 600 gives height 300.
  auto r = bounds_from_ratios(half, 2.0, 1600, 1200);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->position.x, 400);
  EXPECT_EQ(r->size.height, 300);
  EXPECT_FALSE(bounds_from_ratios(half, 1.0, 0, 600));
  // A zero scale would mean dividing by zero, so there is no result.
  EXPECT_FALSE(bounds_from_ratios(half, 0.0, 800, 600));
  // One ratio that is not finite is enough to reject the whole rectangle.
  WebviewBounds inf{std::numeric_limits<float>::infinity(), 0, 0, 0};
  EXPECT_FALSE(bounds_from_ratios(inf, 1.0, 800, 600));
  WebviewBounds nan{0, std::numeric_limits<float>::quiet_NaN(), 0, 0};
  EXPECT_FALSE(bounds_from_ratios(nan, 1.0, 800, 600));
  // The opposite direction refuses an unusable client area as well, here a negative height.
  EXPECT_FALSE(ratios_of(UnitRect{{true, 1, 1}, {true, 1, 1}}, 1.0, 800, -5));
}

TEST_F(WebviewMessages, BackgroundDefaultsToOpaqueWhite) {
  m.send(wa, v1, WebviewOp::SetWebviewBackground, std::optional<Color>());
  EXPECT_EQ(views.last_background.r, 255);
  EXPECT_EQ(views.last_background.a, 255);
  // A given colour passes through unchanged, and its zero alpha is not replaced by the opaque
  // default.
  m.send(wa, v1, WebviewOp::SetWebviewBackground, std::optional<Color>(Color{1, 2, 3, 0}));
  EXPECT_EQ(views.last_background.r, 1);
  EXPECT_EQ(views.last_background.a, 0);
}

TEST_F(WebviewMessages, CloseRemovesOnlyThatViewAndKeepsOrder) {
  // Held weakly, so the test does not keep the view alive. Closing has to drop the last owner for
  // the expiry check to pass.
  std::weak_ptr<void> alive = rec(wa, v2).view;
  m.send(wa, v2, WebviewOp::CloseWebview);
  EXPECT_EQ(ids(wa), (std::vector<WebviewId>{v1, v3}));
  EXPECT_TRUE(alive.expired());
}

TEST_F(WebviewMessages, MoveToWindowChecksTheTargetFirst) {
  // Returns the failure's message, or an empty string when the move succeeded.
  auto failure = [&](WindowId from, WebviewId v, WindowId to) {
    auto r = m.ask(from, v, WebviewOp::MoveToWindow, to);
    auto* f = std::get_if<RuntimeFailure>(&r);
    return f ? f->message : std::string();
  };
  // A move names what is absent: the target, the view within its window, or the source window.
  // These answers come without a native reparent.
  EXPECT_EQ(failure(wa, v2, missing), "target window not found");
  EXPECT_EQ(failure(wa, v2, surfaceless), "target window not found");
  EXPECT_EQ(failure(wa, absent, wb), "webview not found in its window");
  EXPECT_EQ(failure(missing, v2, wb), "source window not found");
  views.fail_reparent = true;
  // The library's own message is appended, so the cause is not lost.
  EXPECT_EQ(failure(wa, v2, wb), "failed to reparent webview: boom");
  // Nothing moved, nothing destroyed.
  EXPECT_EQ(ids(wa), (std::vector<WebviewId>{v1, v2, v3}));
  // The fake returns before recording a parent when it is told to fail.
  EXPECT_TRUE(views.parent.empty());

  views.fail_reparent = false;
  auto ok = m.ask(wa, v2, WebviewOp::MoveToWindow, wb);
  // Success carries no value, so the reply is the empty alternative.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ok));
  EXPECT_EQ(ids(wa), (std::vector<WebviewId>{v1, v3}));
  EXPECT_EQ(ids(wb), (std::vector<WebviewId>{v2}));
  // Only one reparent succeeded, so the first entry is the moved view, now under the second
  // window's native handle.
  EXPECT_EQ(views.parent.begin()->second, &other_window);
  // Messages now reach it through its new window.
  EXPECT_NO_THROW(m.ask(wb, v2, WebviewOp::GetUrl));
  // The old window no longer knows the view, so a sender still using the old pair gets an error,
  // not an answer.
  EXPECT_THROW(m.ask(wa, v2, WebviewOp::GetUrl), SendError);
}

TEST_F(WebviewMessages, AddListenerReplacesTheOneUnderTheSameId) {
  m.send(wa, v1, WebviewOp::AddWebviewListener, ListenerEntry{3, std::make_shared<int>(1)});
  m.send(wa, v1, WebviewOp::AddWebviewListener, ListenerEntry{3, std::make_shared<int>(2)});
  auto& map = rec(wa, v1).listeners->by_id;
  ASSERT_EQ(map.size(), 1u);
  // The cast must name the exact stored type, a shared pointer to int; with any other type it
  // throws.
  EXPECT_EQ(*std::any_cast<std::shared_ptr<int>>(map.at(3)), 2);
}

}  // namespace
}  // namespace lv::runtime
