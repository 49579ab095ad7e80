// File drags onto a real web view under X: a second window is the drag source and XTest
// moves the pointer, so GTK runs the whole drag protocol between the two windows.
#include "webview/drop_target.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.h"
#include "support/wait.h"
#include "runtime/main_loop.h"
#include "support/temp_home.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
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
  bool ready() {
    return gtk_widget_get_mapped(view_) && gtk_widget_get_mapped(handle_) &&
           gtk_widget_get_allocated_width(view_) >= 250 &&
           gtk_widget_get_allocated_width(handle_) >= 100;
  }

 private:
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint,
                          gpointer self) {
    auto* s = static_cast<DropScene*>(self);
    gchar* uris[] = {s->uri_.data(), nullptr};
    gtk_selection_data_set_uris(sel, uris);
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
};

// The shared wait, with its generous deadline.
template <class Pred>
bool wait_until(Pred pred) {
  return lv::test::eventually(pred);
}

// The pointer, driven through XTest from the test thread.
class Pointer {
 public:
  Pointer() : d_(XOpenDisplay(nullptr)) {}
  ~Pointer() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void move(Point p) {
    XTestFakeMotionEvent(d_, -1, p.x, p.y, 0);
    XSync(d_, False);
    at_ = p;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // Moves in small steps, as a hand would, so GTK sees the drag start and every crossing.
  void glide(Point to, int steps = 15) {
    Point from = at_;
    for (int i = 1; i <= steps; ++i)
      move({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  }
  void button(bool down) {
    XTestFakeButtonEvent(d_, 1, down ? True : False, 0);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

 private:
  Display* d_;
  Point at_;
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

// Waits for the scene, presses on the source and drags into the view (to `over`, in view
// coordinates) until it reports Enter and then Over. `src` gets the source's origin.
void drag_into_view(DropScene& scene, Pointer& p, Point over, Point& src) {
  ASSERT_TRUE(wait_until([&] { return call([&] { return scene.ready(); }); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Point view = call([&] { return scene.view_origin(); });
  src = call([&] { return scene.source_origin(); });
  ASSERT_TRUE(p.ok());
  p.move({src.x + 75, src.y + 75});
  p.button(true);
  p.glide({view.x + 150, view.y + 150}, 25);
  ASSERT_TRUE(wait_until([&] { return has(scene.events(), Kind::Enter); }))
      << "no Enter: " << describe(scene.events());
  p.glide({view.x + over.x, view.y + over.y}, 5);
  ASSERT_TRUE(wait_until([&] { return has(scene.events(), Kind::Over); }));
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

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
    ASSERT_TRUE(wait_until([&] { return has(scene.events(), Kind::Leave); }));
    p.button(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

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
    ASSERT_TRUE(wait_until([&] { return call([&] { return scene.ready(); }); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Point view = call([&] { return scene.view_origin(); });
    Point src = call([&] { return scene.source_origin(); });

    Pointer p;
    ASSERT_TRUE(p.ok());
    p.move({src.x + 75, src.y + 75});
    p.button(true);
    p.glide({view.x + 150, view.y + 150}, 25);
    p.glide({view.x + 120, view.y + 140}, 10);
    p.button(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(describe(scene.events()), "");
  });
}

}  // namespace
}  // namespace lv::webview
