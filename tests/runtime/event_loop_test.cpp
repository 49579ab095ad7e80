// The event loop's own handling against in-memory back-ends: closing and destroyed windows,
// the exit request, resize and focus rules, and the queued kinds that never run inline.
#include "runtime/event_loop.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <thread>
#include <vector>

#include "core/panic.h"
#include "fake_backends.h"
#include "runtime/main_loop.h"

namespace lv::runtime {
namespace {

// These variables are never read or written: their addresses stand in for native windows and web
// views, so each only has to be distinct and outlive every test.
int native_a, native_b;
int view_a1, view_a2;

// on_native_event names a window by an integer, so a test passes the address it gave as the
// record's native handle. The two must come from the same variable or the event finds no window.
std::uintptr_t key(void* p) { return reinterpret_cast<std::uintptr_t>(p); }

class EventLoopTest : public ::testing::Test {
 protected:
  // The main-loop queue belongs to the whole process, not to the fixture, and some tests close it.
  // It is therefore opened again and emptied before this test's callback is set.
  void SetUp() override {
    set_main_thread();
    reopen_for_test();
    drain_for_test();
    // Each event is copied into seen before it is answered. prevent_exit is read at delivery, so a
    // test can change the answer between two events.
    loop.set_callback([this](const LoopEvent& e) {
      seen.push_back(e);
      if (e.kind == LoopEvent::Kind::ExitRequested && prevent_exit) e.exit->prevent();
    });
    loop.set_on_exit([this] { ++exits; });
  }
  // What a test left in the queue may refer to its loop, so it is run here, while the loop and the
  // back-ends still exist.
  void TearDown() override {
    reopen_for_test();
    drain_for_test();
  }

  WindowRecord window(const std::string& label, void* native) {
    WindowRecord r;
    r.label = label;
    r.native = native;
    return r;
  }
  // The deleter does nothing because the view is the address of a plain variable, which must not
  // be freed. The record's listeners and bounds exist from the start, so tests fill them in before
  // the window is inserted.
  WebviewRecord view(std::uint32_t id, const std::string& label, void* v, WindowId w) {
    WebviewRecord r;
    r.id = WebviewId{id};
    r.label = label;
    r.view = std::shared_ptr<void>(v, [](void*) {});
    r.window = std::make_shared<WindowIdCell>(w);
    return r;
  }
  // The window must already be in the table, since at() throws for an unknown id. Ids count up
  // from 1 within a test, so a second listener never replaces the first.
  void add_listener(WindowId id, WindowListener fn) {
    loop.store().borrow()->at(id).listeners->by_id[next_listener++] = std::move(fn);
  }
  // Turns the window events seen so far into short text in order of arrival, leaving out exit,
  // user and web view events. Losing the focus of window "a" reads "a Focused false".
  std::vector<std::string> window_events() const {
    std::vector<std::string> out;
    for (auto& e : seen) {
      if (e.kind != LoopEvent::Kind::Window) continue;
      // Indexed by the number of the event kind, so the order must match WindowEvent::Kind. A kind
      // added there needs its name here, or the lookup is wrong or runs past the end.
      static const char* names[] = {"Resized", "Moved", "CloseRequested", "Destroyed",
                                    "Focused", "ScaleChanged", "DragDrop", "ThemeChanged"};
      std::string s = e.label + " " + names[int(e.window.kind)];
      if (e.window.kind == WindowEvent::Kind::Focused) s += e.window.focused ? " true" : " false";
      out.push_back(s);
    }
    return out;
  }
  // Labels are looked up by walking the table, and an empty result is how the tests tell that a
  // window's record is gone.
  std::optional<WindowId> find_label(const std::string& label) {
    auto table = loop.store().borrow();
    for (auto& [id, r] : *table)
      if (r.label == label) return id;
    return std::nullopt;
  }
  // Throws if the record itself is gone. False means the record is still there but its native
  // window has been released.
  bool has_native(WindowId id) { return loop.store().borrow()->at(id).native != nullptr; }

  // The back-ends are declared before the loop that uses them: members are built in this order and
  // destroyed in reverse, so the loop never outlives them.
  ViewSizeBackend windows;
  FakeWebviews views;
  EventLoop loop{windows, views};
  std::vector<LoopEvent> seen;
  bool prevent_exit = false;
  int exits = 0;
  std::uint32_t next_listener = 1;
  WindowId a{10}, b{11};
};

// The listener captures keep by reference, so one listener first refuses the close and later lets
// it pass. Native events are handled at once, which is why no drain is needed here.
TEST_F(EventLoopTest, CloseGoesAheadUnlessAListenerKeepsTheWindow) {
  loop.insert_window(a, window("a", &native_a));
  bool keep = true;
  add_listener(a, [&](const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested && keep) e.close->prevent();
  });

  loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::CloseRequested});
  EXPECT_TRUE(has_native(a));
  EXPECT_EQ(windows.calls, std::vector<std::string>{});
  EXPECT_EQ(window_events(), std::vector<std::string>{"a CloseRequested"});

  keep = false;  // no answer at all: the close goes ahead
  loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::CloseRequested});
  EXPECT_EQ(windows.calls, std::vector<std::string>{"release"});
  // The record stays, without its native window, until the toolkit reports it destroyed.
  ASSERT_TRUE(find_label("a"));
  EXPECT_FALSE(has_native(a));
  windows.calls.clear();
  // Sending to a window whose native side is released still reports success, but nothing reaches
  // the back-end: the call list cleared just above stays empty.
  EXPECT_TRUE(loop.windows().send(a, WindowOp::RequestRedraw));
  EXPECT_EQ(windows.calls, std::vector<std::string>{});
}

TEST_F(EventLoopTest, LastDestroyedWindowAsksWhetherToExit) {
  loop.insert_window(a, window("a", &native_a));
  loop.insert_window(b, window("b", &native_b));
  loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::Destroyed});
  EXPECT_FALSE(find_label("a"));
  EXPECT_TRUE(find_label("b"));
  EXPECT_EQ(window_events(), std::vector<std::string>{"a Destroyed"});

  // With "a" gone, "b" is the last window, so its destruction brings an ExitRequested after the
  // Destroyed event. That one carries no exit code, unlike an exit asked for through request_exit.
  prevent_exit = true;
  loop.on_native_event(key(&native_b), {.kind = NativeWindowEvent::Kind::Destroyed});
  ASSERT_EQ(seen.back().kind, LoopEvent::Kind::ExitRequested);
  EXPECT_FALSE(seen.back().exit_code.has_value());
  EXPECT_EQ(exits, 0);  // prevented: the loop runs on with no window

  prevent_exit = false;
  // The code 3 travels with the queued request. The drain first offers it to the callback, and
  // on_exit runs only because the callback no longer prevents it.
  EXPECT_TRUE(loop.request_exit(3));
  EXPECT_EQ(exits, 0);  // queued, never inline
  drain_for_test();
  EXPECT_EQ(seen.back().exit_code, 3);
  EXPECT_EQ(exits, 1);
}

TEST_F(EventLoopTest, EventsOfUnknownOrGoneWindowsHaveNoEffect) {
  loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::CloseRequested});
  // Even with the identifier mapped, a Destroyed that removes no record must not count as the last
  // window going, although the table is empty. Otherwise an exit would be requested here.
  loop.map_native(key(&native_b), b);  // known identifier, no record
  loop.on_native_event(key(&native_b), {.kind = NativeWindowEvent::Kind::Destroyed});
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(exits, 0);
  EXPECT_TRUE(windows.calls.empty());

  // An identifier used again for a new window reaches the new one.
  loop.insert_window(a, window("a", &native_a));
  // Inserting "b" with the same native handle takes the mapping over from "a", so the Moved event
  // below is reported for "b" alone.
  loop.insert_window(b, window("b", &native_a));
  loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::Moved, .x = -5, .y = 7});
  EXPECT_EQ(window_events(), std::vector<std::string>{"b Moved"});
  EXPECT_EQ(seen.back().window.x, -5);
}

TEST_F(EventLoopTest, ResizeReportsTheSizeNowAndMovesRelativeWebviews) {
  auto rec = window("a", &native_a);
  rec.webviews.push_back(view(1, "a", &view_a1, a));
  rec.webviews.push_back(view(2, "a2", &view_a2, a));
  // Bounds are fractions of the client area. At 1000 by 400, x is 0.5 * 1000 = 500, y is 0.25 *
  // 400 = 100, the width is 500 and the height is 0.5 * 400 = 200.
  rec.webviews[0].bounds->bounds = WebviewBounds{0.5f, 0.25f, 0.5f, 0.5f};
  loop.insert_window(a, std::move(rec));
  windows.client = {1000, 400};

  // The event claims 1 by 1 on purpose. The loop must ask the back-end for the current size, 1000
  // by 400, both for the event it reports and for placing the web views.
  loop.on_native_event(key(&native_a),
                       {.kind = NativeWindowEvent::Kind::Resized, .width = 1, .height = 1});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].window.width, 1000u);
  EXPECT_EQ(seen[0].window.height, 400u);
  ASSERT_TRUE(views.rects.count(&view_a1));
  auto r = views.rects[&view_a1];
  EXPECT_DOUBLE_EQ(r.position.x, 500);
  EXPECT_DOUBLE_EQ(r.position.y, 100);
  EXPECT_DOUBLE_EQ(r.size.width, 500);
  EXPECT_DOUBLE_EQ(r.size.height, 200);
  EXPECT_FALSE(views.rects.count(&view_a2));  // no relative bounds: left alone

  // An empty client area keeps the web view where it was.
  views.rects.clear();
  // One zero side is enough to count as empty. Scaling by it would give the web view no width.
  windows.client = {0, 400};
  loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::Resized});
  EXPECT_TRUE(views.rects.empty());
}

// The cell holds the label of the web view with the focus, or a marker when the window itself has
// it. The results say whether the window as a whole gained or lost the focus, so moving between
// two web views reports nothing.
TEST(FocusCellRules, WebviewsAndTheWindowMarker) {
  FocusCell cell;
  EXPECT_TRUE(webview_focus_gained(cell, "one"));   // the window gains the focus
  EXPECT_FALSE(webview_focus_gained(cell, "two"));  // a sibling before "one" lost it
  EXPECT_FALSE(webview_focus_lost(cell, "one"));    // late loss of the old one: no event
  EXPECT_TRUE(webview_focus_lost(cell, "two"));     // the focus leaves the window once
  EXPECT_FALSE(cell.value.has_value());
  EXPECT_TRUE(webview_focus_lost(cell, "two"));  // empty cell: still lost

  // The result is the focus state to report, or empty for no event. A gain fills the empty cell,
  // which is why the web view's gain on the next line is no news.
  EXPECT_EQ(window_focus_changed(cell, true), true);
  EXPECT_FALSE(webview_focus_gained(cell, "one"));             // the window already had it
  EXPECT_EQ(window_focus_changed(cell, false), std::nullopt);  // a web view has it
  // The marker is put in by hand, so that this loss, unlike the one before, finds the window
  // itself holding the focus and reports false.
  cell.value = kWindowFocusMarker;
  EXPECT_EQ(window_focus_changed(cell, false), false);
  EXPECT_FALSE(cell.value.has_value());
  EXPECT_EQ(window_focus_changed(cell, false), false);
}

// Both windows get the same native events, but only "b" carries the flag, so only its gain and
// loss are reported. The flag governs these events alone: the device event filter follows the
// focus of windows without it too.
TEST_F(EventLoopTest, NativeFocusCountsOnlyForWindowsHostingAddedWebviews) {
  loop.insert_window(a, window("a", &native_a));
  auto hosting = window("b", &native_b);
  hosting.hosts_added_webviews = true;
  loop.insert_window(b, std::move(hosting));
  for (auto* n : {&native_a, &native_b}) {
    loop.on_native_event(key(n), {.kind = NativeWindowEvent::Kind::FocusGained});
    loop.on_native_event(key(n), {.kind = NativeWindowEvent::Kind::FocusLost});
  }
  EXPECT_EQ(window_events(), (std::vector<std::string>{"b Focused true", "b Focused false"}));
}

TEST_F(EventLoopTest, WebviewEventsAreQueuedAndFollowTheirWindow) {
  auto rec = window("a", &native_a);
  rec.webviews.push_back(view(1, "a", &view_a1, a));
  std::vector<FileDropEvent> drops;
  rec.webviews[0].listeners->by_id[1] =
      WebviewListener([&](const FileDropEvent& e) { drops.push_back(e); });
  loop.insert_window(a, std::move(rec));
  loop.insert_window(b, window("b", &native_b));

  FileDropEvent enter{FileDropEvent::Kind::Enter, {"/tmp/한글.png"}, std::pair{1.0, 2.0}};
  EXPECT_TRUE(loop.deliver_window_event(a, WebviewId{1}, {.focused = true, .drop = std::nullopt}));
  // Web view 1 belongs to "a", yet the event is reported for "b": the window id given decides
  // where a window event goes.
  EXPECT_TRUE(loop.deliver_window_event(b, WebviewId{1}, {.focused = std::nullopt, .drop = enter}));
  EXPECT_TRUE(loop.deliver_webview_event(a, WebviewId{1}, enter));
  // True only says that the event was queued. The missing web view is noticed when the queue runs,
  // and the event is then dropped.
  EXPECT_TRUE(loop.deliver_webview_event(a, WebviewId{9}, enter));  // no such web view
  EXPECT_TRUE(seen.empty());                                        // nothing inline
  drain_for_test();
  EXPECT_EQ(window_events(), (std::vector<std::string>{"a Focused true", "b DragDrop"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].kind, LoopEvent::Kind::Webview);
  EXPECT_EQ(seen[2].webview, enter);
  // The web view's listener hears only the event sent through deliver_webview_event. The drop
  // delivered to window "b" does not reach it.
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].paths, std::vector<std::string>{"/tmp/한글.png"});
}

TEST_F(EventLoopTest, CloseAndDestroyAreQueuedAndListenersMayChangeTheirList) {
  loop.insert_window(a, window("a", &native_a));
  int calls = 0;
  // The listener changes its own list while that list is being delivered. The id 99 keeps clear of
  // the ids that add_listener hands out.
  add_listener(a, [&](const WindowEvent&) {
    ++calls;
    // Adding a listener from inside a delivery must not deadlock.
    store_listener(*loop.store().borrow()->at(a).listeners,
                   ListenerEntry{99, WindowListener([](const WindowEvent&) {})});
  });
  EXPECT_TRUE(loop.close(a));
  EXPECT_TRUE(loop.destroy(b));  // no such window: nothing
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(queued_for_test(), 2u);
  drain_for_test();
  // The one call is the CloseRequested. Nobody prevents it, so the native window is released, but
  // no Destroyed follows until the toolkit reports it.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(windows.calls, std::vector<std::string>{"release"});

  // Once the main loop is closed nothing can be queued, and the operations say so by returning
  // false. TearDown opens it again for the next test.
  close_main_loop();
  EXPECT_FALSE(loop.close(a));
  EXPECT_FALSE(loop.request_exit(std::nullopt));
}

TEST_F(EventLoopTest, LoopWideOperations) {
  EXPECT_EQ(loop.cursor_position(), (std::pair{12.5, -3.0}));
  // Without a position from the back-end there is no value to return, so the call throws instead
  // of making one up.
  windows.cursor.reset();
  EXPECT_THROW(loop.cursor_position(), SendError);
  EXPECT_TRUE(loop.set_app_theme(WindowTheme::Dark));
  EXPECT_TRUE(loop.set_app_theme(std::nullopt));
  EXPECT_EQ(windows.calls, (std::vector<std::string>{"app theme dark", "app theme system"}));
}

// The filter decides, with the focus of the program's windows, whether the back-end listens
// for raw device events; it is told only when that changes.
TEST_F(EventLoopTest, DeviceEventFilterFollowsTheFocusOfOurWindows) {
  loop.insert_window(a, window("a", &native_a));
  loop.insert_window(b, window("b", &native_b));
  auto focus = [&](void* n, bool in) {
    loop.on_native_event(key(n), {.kind = in ? NativeWindowEvent::Kind::FocusGained
                                             : NativeWindowEvent::Kind::FocusLost});
  };
  EXPECT_TRUE(loop.set_device_event_filter(2));  // always: at once, focused or not
  EXPECT_EQ(loop.device_event_filter(), 2);
  focus(&native_a, true);
  focus(&native_a, false);
  // Going from 2 to 1 while no window has the focus turns listening off at once, which completes
  // the first on and off pair.
  EXPECT_TRUE(loop.set_device_event_filter(1));  // nothing of ours has the focus
  focus(&native_a, true);
  focus(&native_a, false);  // then on to b
  focus(&native_b, true);
  focus(&native_b, false);  // to another program
  // Listening is already off, so filter 0 causes no call, and neither does the focus that "b"
  // gains next. That focus is still remembered, which is what lets filter 1 turn listening on
  // further down.
  EXPECT_TRUE(loop.set_device_event_filter(0));
  focus(&native_b, true);
  // A value out of range is refused and leaves the filter as it was.
  EXPECT_FALSE(loop.set_device_event_filter(3));
  EXPECT_EQ(loop.device_event_filter(), 0);
  EXPECT_TRUE(loop.set_device_event_filter(1));  // b has it now
  // No FocusLost comes first, so destroying the window must itself give up its focus, or listening
  // would stay on.
  loop.on_native_event(key(&native_b), {.kind = NativeWindowEvent::Kind::Destroyed});
  std::vector<std::string> want;
  // The four pairs are filter 2 then 1, the focus of "a", the focus of "b", and filter 1 with "b"
  // focused until it is destroyed.
  for (int i = 0; i < 4; ++i) want.insert(want.end(), {"device events on", "device events off"});
  EXPECT_EQ(windows.calls, want);
}

// User events travel through the loop's queue to the callback, unchanged, and never run
// inline, not even when sent from the main thread.
TEST_F(EventLoopTest, UserEventsReachTheCallbackThroughTheQueue) {
  EXPECT_TRUE(loop.send_user_event(std::string("from main")));
  // Joining at once fixes the order: the text from the main thread is queued first and the number
  // from the other thread second.
  std::thread([&] { EXPECT_TRUE(loop.send_user_event(42)); }).join();
  EXPECT_TRUE(seen.empty());
  drain_for_test();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, LoopEvent::Kind::UserEvent);
  EXPECT_EQ(std::any_cast<std::string>(seen[0].user), "from main");
  EXPECT_EQ(std::any_cast<int>(seen[1].user), 42);
  close_main_loop();
  EXPECT_FALSE(loop.send_user_event(1));
}

TEST_F(EventLoopTest, AddedWebviewsJoinTheirWindowUnlessItWentMeanwhile) {
  int made = 0;
  // Makes a web view builder that counts its runs. close_host is copied into the builder because
  // it is a parameter of the outer lambda and is gone by the time the builder runs.
  auto maker = [&](bool close_host) {
    return [&, close_host](
               NativeWindow native,
               std::shared_ptr<FocusCell> cell) -> Result<WebviewRecord> {
      ++made;
      EXPECT_EQ(native, &native_a);
      EXPECT_TRUE(cell);
      // Destroys the window while its web view is being built, so add_webview cannot rely on a
      // record it found before calling the builder.
      if (close_host)
        loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::Destroyed});
      return view(7, "extra", &view_a2, a);
    };
  };
  EXPECT_TRUE(loop.add_webview(a, maker(false)));  // no such window: not even made
  EXPECT_EQ(made, 0);

  loop.insert_window(a, window("a", &native_a));
  // A builder that fails leaves the window without a web view, and the call still returns true.
  // The single web view counted below comes from the next call.
  EXPECT_TRUE(loop.add_webview(
      a, [](NativeWindow, std::shared_ptr<FocusCell>) -> Result<WebviewRecord> { return err("no web view today"); }));
  EXPECT_TRUE(loop.add_webview(a, maker(false)));
  {
    // The block ends the borrow of the table before the next add_webview, whose builder removes
    // the window from it.
    auto table = loop.store().borrow();
    auto& r = table->at(a);
    ASSERT_EQ(r.webviews.size(), 1u);
    EXPECT_EQ(r.webviews[0].label, "extra");
    EXPECT_TRUE(r.hosts_added_webviews);
  }
  // The builder below destroys the only window, which asks whether to exit.
  prevent_exit = true;
  EXPECT_TRUE(loop.add_webview(a, maker(true)));
  EXPECT_EQ(made, 2);
  EXPECT_FALSE(find_label("a"));
}

TEST_F(EventLoopTest, RawWindowsEnterTheTableOnlyWhenBuilt) {
  // The builder fails, so neither the label nor the native handle may be left behind. Its error
  // comes back with a prefix saying what failed.
  auto failed = loop.create_raw_window(a, "raw", []() -> Result<NativeWindow> { return err("no display"); });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "failed to create window: no display");
  EXPECT_FALSE(loop.window_for_native(key(&native_a)));
  EXPECT_FALSE(find_label("raw"));

  auto built = loop.create_raw_window(a, "raw", []() -> Result<NativeWindow> { return NativeWindow(&native_a); });
  EXPECT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(find_label("raw"), a);
  // Shows that creation also mapped the native handle: the event finds the window without a call
  // to map_native.
  loop.on_native_event(key(&native_a), {.kind = NativeWindowEvent::Kind::Moved});
  EXPECT_EQ(window_events(), std::vector<std::string>{"raw Moved"});
}

}  // namespace
}  // namespace lv::runtime
