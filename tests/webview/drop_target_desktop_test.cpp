// File drags onto a real web view under X: a second window is the drag source and XTest
// moves the pointer, so GTK runs the whole drag protocol between the two windows.
#include "webview/drop_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "support/wait.h"
#include "runtime/main_loop.h"
#include "support/temp_home.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lv::webview {
namespace {

using runtime::call;
using runtime::FileDropEvent;
using test::run_with_loop;
using Kind = FileDropEvent::Kind;

struct Point {
  int x = 0, y = 0;
};

// A plain web view in one toplevel and a drag source offering one file in another.
class DropScene {
 public:
  explicit DropScene(std::string file_uri) : uri_(std::move(file_uri)) {
    target_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(target_), 300, 300);
    gtk_window_move(GTK_WINDOW(target_), 100, 100);
    view_ = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(target_), view_);
    // Counted before the drop target's own handlers run (and without stopping them): what
    // GTK handed the view, so that a test knows the drop target had its chance.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer s) {
                       ++static_cast<DropScene*>(s)->motions_;
                       return FALSE;
                     }),
                     this);
    install_drop_target(view_, [this](const FileDropEvent& e) {
      std::lock_guard<std::mutex> l(m_);
      events_.push_back(e);
    });

    source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source_), 150, 150);
    gtk_window_move(GTK_WINDOW(source_), 600, 100);
    handle_ = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source_), handle_);
    gtk_drag_source_set(handle_, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(handle_);
    g_signal_connect(handle_, "drag-data-get", G_CALLBACK(on_data_get), this);
    g_signal_connect(handle_, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer s) {
                       ++static_cast<DropScene*>(s)->ended_;
                     }),
                     this);

    gtk_widget_show_all(target_);
    gtk_widget_show_all(source_);
  }
  ~DropScene() {
    gtk_widget_destroy(source_);
    gtk_widget_destroy(target_);
  }

  std::vector<FileDropEvent> events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }
  // Root position and physical scale of the web view and of the source (main thread).
  Point view_origin() { return origin(view_); }
  Point source_origin() { return origin(handle_); }
  double scale() { return gtk_widget_get_scale_factor(view_); }
  // Both windows laid out and viewable on the X server (so the window manager has placed
  // them: it maps a window once it has framed and placed it).
  bool ready() {
    return gtk_widget_get_mapped(view_) && gtk_widget_get_mapped(handle_) &&
           gtk_widget_get_allocated_width(view_) >= 250 &&
           gtk_widget_get_allocated_width(handle_) >= 100 && viewable(target_) && viewable(source_);
  }
  // Drag motions GTK gave the view, and drags the source has seen end.
  int motions() const { return motions_; }
  int ended() const { return ended_; }

 private:
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint,
                          gpointer self) {
    auto* s = static_cast<DropScene*>(self);
    gchar* uris[] = {s->uri_.data(), nullptr};
    gtk_selection_data_set_uris(sel, uris);
  }
  static bool viewable(GtkWidget* top) {
    GdkWindow* g = gtk_widget_get_window(top);
    XWindowAttributes a{};
    return g && XGetWindowAttributes(GDK_WINDOW_XDISPLAY(g), GDK_WINDOW_XID(g), &a) && a.map_state == IsViewable;
  }
  static Point origin(GtkWidget* w) {
    Point p;
    gdk_window_get_origin(gtk_widget_get_window(w), &p.x, &p.y);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    if (!gtk_widget_get_has_window(w)) {
      p.x += a.x;
      p.y += a.y;
    }
    return p;
  }

  std::string uri_;
  GtkWidget* target_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* source_ = nullptr;
  GtkWidget* handle_ = nullptr;
  std::mutex m_;
  std::vector<FileDropEvent> events_;
  std::atomic<int> motions_{0}, ended_{0};
};

// The shared wait, with its generous deadline.
template <class Pred>
bool wait_until(Pred pred) {
  return lv::test::eventually(pred);
}

// Everything the X server has for this process has been handled, and so has what that
// handling started: GDK's connection is synced (its events are then queued), and an idle of
// low priority, which runs only once nothing of higher priority (GDK's events, the drop
// target's idle leave) is ready, comes back. A few rounds, as the drag protocol answers
// itself between the two windows.
void settle() {
  for (int round = 0; round < 3; ++round) {
    auto* done = new std::promise<void>();
    auto answered = done->get_future();
    call([&] {
      gdk_display_sync(gdk_display_get_default());
      g_idle_add_full(
          G_PRIORITY_LOW,
          [](gpointer p) -> gboolean {
            static_cast<std::promise<void>*>(p)->set_value();
            return G_SOURCE_REMOVE;
          },
          done, [](gpointer p) { delete static_cast<std::promise<void>*>(p); });
    });
    ASSERT_EQ(answered.wait_for(lv::test::kGenerous), std::future_status::ready) << "the main loop never came idle";
  }
}

// The pointer, driven through XTest from the test thread. Each step is on the server
// (the pointer is there, the button as asked) and handled by GTK before the next.
class Pointer {
 public:
  Pointer() : d_(XOpenDisplay(nullptr)) {}
  ~Pointer() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void move(Point p) {
    XTestFakeMotionEvent(d_, -1, p.x, p.y, 0);
    at_ = p;
    arrived();
  }
  // Moves in small steps, as a hand would, so GTK sees the drag start and every crossing.
  void glide(Point to, int steps = 15) {
    Point from = at_;
    for (int i = 1; i <= steps; ++i)
      move({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  }
  void button(bool down) {
    XTestFakeButtonEvent(d_, 1, down ? True : False, 0);
    down_ = down;
    arrived();
  }
  // Moves to `to` and stays there, stirring by a pixel, until `reacted` holds. A drag source
  // sends the next position only once the target has answered the last one, and only on a
  // motion, so a motion made while it waits changes nothing for the target.
  template <class Pred>
  bool nudge_until(Point to, Pred reacted) {
    move(to);
    bool ok = wait_until([&] {
      if (::testing::Test::HasFatalFailure() || reacted()) return true;
      move({to.x + 1, to.y});
      move(to);
      return reacted();
    });
    return ok && !::testing::Test::HasFatalFailure();
  }

 private:
  void arrived() {
    // After a failure the pointer goes no further (each step would wait in vain).
    if (::testing::Test::HasFatalFailure()) return;
    XSync(d_, False);
    int x = 0, y = 0;
    unsigned mask = 0;
    ASSERT_TRUE(wait_until([&] {
      Window r = 0, child = 0;
      int wx = 0, wy = 0;
      XQueryPointer(d_, DefaultRootWindow(d_), &r, &child, &x, &y, &wx, &wy, &mask);
      return x == at_.x && y == at_.y && bool(mask & Button1Mask) == down_;
    })) << "the pointer never reached "
        << at_.x << "," << at_.y << (down_ ? " pressed" : " released") << ": it is at "
        << x << "," << y << " with buttons " << std::hex << mask;
    settle();
  }

  Display* d_;
  Point at_;
  bool down_ = false;
};

std::string describe(const std::vector<FileDropEvent>& events) {
  static const char* names[] = {"Enter", "Over", "Drop", "Leave"};
  std::string out;
  for (const auto& e : events) out += std::string(out.empty() ? "" : " ") + names[int(e.kind)];
  return out;
}

bool has(const std::vector<FileDropEvent>& events, Kind k) {
  for (const auto& e : events)
    if (e.kind == k) return true;
  return false;
}

// Enter first, then only Over until the end, which is `last`.
void expect_drag_shape(const std::vector<FileDropEvent>& events, Kind last) {
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, Kind::Enter) << describe(events);
  EXPECT_EQ(events.back().kind, last) << describe(events);
  for (std::size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_EQ(events[i].kind, Kind::Over) << "event " << i << ": " << describe(events);
}

// Waits until both windows are placed and stay where they are across a round trip to the
// window manager, and gives the origins of the view and of the source.
bool wait_until_placed(DropScene& scene, Point& view, Point& src) {
  return wait_until([&] {
    if (!call([&] { return scene.ready(); })) return false;
    Point v = call([&] { return scene.view_origin(); }), s = call([&] { return scene.source_origin(); });
    Display* d = XOpenDisplay(nullptr);
    const bool answered = d && test::window_manager_answered(d);
    if (d) XCloseDisplay(d);
    if (!answered) return false;
    settle();
    view = call([&] { return scene.view_origin(); });
    src = call([&] { return scene.source_origin(); });
    return v.x == view.x && v.y == view.y && s.x == src.x && s.y == src.y;
  });
}

// The drag is over for both sides: the source has seen it end, and the view's handling of
// everything up to that end has run (a late Leave included).
void wait_until_drag_ended(DropScene& scene) {
  ASSERT_TRUE(wait_until([&] { return scene.ended() > 0; })) << "the drag never ended";
  settle();
}

// A file whose name needs escaping in a URI.
struct Fixture {
  std::filesystem::path file = test::desktop_home() / "drops" / "캡처 화면 #1.png";
  std::string uri;

  Fixture() {
    lv::test::write_file(file, "png");
    gchar* u = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    uri = u;
    g_free(u);
  }
};

// Presses on the source and drags to `to` over the view until GTK has handed the view the
// drag (the drop target has then been asked about it).
void press_and_drag_over_view(DropScene& scene, Pointer& p, Point src, Point to) {
  p.move({src.x + 75, src.y + 75});
  p.button(true);
  p.glide(to, 25);
  ASSERT_TRUE(p.nudge_until(to, [&] { return scene.motions() > 0; })) << "the drag never came over the view";
}

// Waits for the scene, presses on the source and drags into the view (to `over`, in view
// coordinates) until it reports Enter and then Over. `src` gets the source's origin.
void drag_into_view(DropScene& scene, Pointer& p, Point over, Point& src) {
  Point view;
  ASSERT_TRUE(wait_until_placed(scene, view, src));
  ASSERT_TRUE(p.ok());
  press_and_drag_over_view(scene, p, src, {view.x + 150, view.y + 150});
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(p.nudge_until({view.x + 150, view.y + 150}, [&] { return has(scene.events(), Kind::Enter); }))
      << "no Enter: " << describe(scene.events());
  p.glide({view.x + over.x, view.y + over.y}, 5);
  // The target has had the pointer where it stays.
  double scale = call([&] { return scene.scale(); });
  ASSERT_TRUE(p.nudge_until({view.x + over.x, view.y + over.y}, [&] {
    auto events = scene.events();
    const auto& last = events.back();
    return last.kind == Kind::Over && last.position && std::abs(last.position->first - over.x * scale) < 1 &&
           std::abs(last.position->second - over.y * scale) < 1;
  })) << "no Over at "
      << over.x << "," << over.y << ": " << describe(scene.events());
}

// A scene offering the fixture's file, dragged into the view; `then` goes on from there
// with the scene, the pointer (button still down) and the source's origin.
template <class Then>
void drag_file_into_view(Point over, Then then) {
  Fixture f;
  DropScene scene(f.uri);
  run_with_loop([&] {
    Pointer p;
    Point src;
    drag_into_view(scene, p, over, src);
    if (::testing::Test::HasFatalFailure()) return;
    then(f, scene, p, src);
  });
}

TEST(DesktopDropTarget, DragFromAnotherWindowGivesEnterOverDrop) {
  LV_REQUIRE_DISPLAY();
  drag_file_into_view({120, 140}, [](Fixture& f, DropScene& scene, Pointer& p, Point) {
    double scale = call([&] { return scene.scale(); });
    p.button(false);
    ASSERT_TRUE(wait_until([&] { return has(scene.events(), Kind::Drop); }));
    // A drop is not followed by a Leave.
    wait_until_drag_ended(scene);

    auto events = scene.events();
    expect_drag_shape(events, Kind::Drop);
    EXPECT_EQ(events.front().paths, std::vector<std::string>{f.file.string()});
    EXPECT_TRUE(events.front().position.has_value());
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_TRUE(events[i].paths.empty());
      ASSERT_TRUE(events[i].position.has_value());
      EXPECT_GE(events[i].position->first, 0);
      EXPECT_LT(events[i].position->first, 300 * scale);
    }
    const auto& drop = events.back();
    EXPECT_EQ(drop.paths, std::vector<std::string>{f.file.string()});
    ASSERT_TRUE(drop.position.has_value());
    EXPECT_NEAR(drop.position->first, 120 * scale, 1.0);
    EXPECT_NEAR(drop.position->second, 140 * scale, 1.0);
  });
}

TEST(DesktopDropTarget, DragThatLeavesAgainGivesLeave) {
  LV_REQUIRE_DISPLAY();
  drag_file_into_view({160, 120}, [](Fixture&, DropScene& scene, Pointer& p, Point src) {
    // Back over the source, which takes no drops, and let go there.
    p.glide({src.x + 75, src.y + 75}, 25);
    ASSERT_TRUE(p.nudge_until({src.x + 75, src.y + 75}, [&] { return has(scene.events(), Kind::Leave); }))
        << "no Leave: " << describe(scene.events());
    p.button(false);
    wait_until_drag_ended(scene);

    auto events = scene.events();
    expect_drag_shape(events, Kind::Leave);
    EXPECT_FALSE(events.back().position.has_value());
    EXPECT_TRUE(events.back().paths.empty());
    EXPECT_FALSE(has(events, Kind::Drop)) << describe(events);
  });
}

TEST(DesktopDropTarget, DragWithoutLocalFilesIsIgnored) {
  LV_REQUIRE_DISPLAY();
  DropScene scene("https://example.com/picture.png");
  run_with_loop([&] {
    Point view, src;
    ASSERT_TRUE(wait_until_placed(scene, view, src));

    Pointer p;
    ASSERT_TRUE(p.ok());
    press_and_drag_over_view(scene, p, src, {view.x + 150, view.y + 150});
    if (::testing::Test::HasFatalFailure()) return;
    p.glide({view.x + 120, view.y + 140}, 10);
    // The drop target has had the whole drag.
    p.button(false);
    wait_until_drag_ended(scene);
    EXPECT_EQ(describe(scene.events()), "");
  });
}

}  // namespace
}  // namespace lv::webview
