// The X helper layer against a real server (label "desktop"): the bounded property reader and
// the EWMH and ICCCM reads over it on a window whose properties the test sets itself, and
// requests on a window that is gone, which answer with their step and error.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/x_connection.h"
#include "platform/linux/x_props.h"
#include "platform/linux/x_reply.h"

namespace lv::platform::x {
namespace {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

class XLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    k_ = Connection::open();
    ASSERT_TRUE(k_) << "cannot open the display";
    w_ = xcb_generate_id(k_->c());
    ASSERT_TRUE(check(k_->c(),
                      xcb_create_window_checked(k_->c(), XCB_COPY_FROM_PARENT, w_, k_->root(), 0, 0, 10, 10, 0,
                                                XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr),
                      "XCreateWindow"));
  }
  void TearDown() override {
    if (k_ && w_) xcb_destroy_window(k_->c(), w_);
    if (k_) xcb_flush(k_->c());
  }

  // Sets a property of `w_` and waits until the server has it.
  void set(std::string_view prop, xcb_atom_t type, std::uint8_t format, const void* data, std::uint32_t items) {
    set_on(w_, k_->atom(prop), type, format, data, items);
  }
  void set_on(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, std::uint8_t format, const void* data,
              std::uint32_t items) {
    ASSERT_TRUE(check(k_->c(),
                      xcb_change_property_checked(k_->c(), XCB_PROP_MODE_REPLACE, w, prop, type, format, items, data),
                      "XChangeProperty"));
  }
  void set_words(std::string_view prop, xcb_atom_t type, const std::vector<std::uint32_t>& v) {
    set(prop, type, 32, v.data(), std::uint32_t(v.size()));
  }
  void set_text(std::string_view prop, xcb_atom_t type, std::string_view s) {
    set(prop, type, 8, s.data(), std::uint32_t(s.size()));
  }

  std::shared_ptr<Connection> k_;
  xcb_window_t w_ = 0;
};

// A value is read only whole: one item past the bound, another type than asked, a missing
// property or a window that is not there all read as none, never as a part.
TEST_F(XLayer, APropertyLongerThanItsBoundIsRefusedWhole) {
  set_words("LV_TEST_LIST", XCB_ATOM_CARDINAL, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const xcb_atom_t list = k_->atom("LV_TEST_LIST");
  struct Case {
    const char* what;
    xcb_window_t window;
    xcb_atom_t prop, type;
    std::uint32_t bound;
    bool read;
  };
  for (const Case& c : {Case{"within its bound", w_, list, XCB_ATOM_CARDINAL, 10, true},
                        Case{"well within", w_, list, XCB_ATOM_CARDINAL, 1000, true},
                        Case{"any type", w_, list, XCB_GET_PROPERTY_TYPE_ANY, 10, true},
                        Case{"one item over its bound", w_, list, XCB_ATOM_CARDINAL, 9, false},
                        Case{"far over", w_, list, XCB_ATOM_CARDINAL, 1, false},
                        Case{"of another type", w_, list, XCB_ATOM_WINDOW, 10, false},
                        Case{"missing", w_, k_->atom("LV_TEST_NOT_SET"), XCB_ATOM_CARDINAL, 10, false},
                        Case{"on no window", 0x1fffffffu, list, XCB_ATOM_CARDINAL, 10, false}}) {
    auto p = property(*k_, c.window, c.prop, c.type, c.bound);
    EXPECT_EQ(p.has_value(), c.read) << c.what;
    if (p && c.read) {
      EXPECT_EQ(p->words(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << c.what;
    }
  }
  // Text is bounded in 32-bit units too: 9 bytes need 3.
  set_text("LV_TEST_TEXT", XCB_ATOM_STRING, "123456789");
  EXPECT_EQ(property(*k_, w_, k_->atom("LV_TEST_TEXT"), XCB_ATOM_STRING, 3)->text(), "123456789");
  EXPECT_FALSE(property(*k_, w_, k_->atom("LV_TEST_TEXT"), XCB_ATOM_STRING, 2));
  EXPECT_FALSE(k_->broken());
}

// The EWMH and ICCCM readings of what a window manager and a client set.
TEST_F(XLayer, EwmhAndIcccmReadsTakeWhatIsSetAndRefuseWhatIsMalformed) {
  // Nothing set: nothing read.
  EXPECT_FALSE(wm_state(*k_, w_));
  EXPECT_FALSE(window_name(*k_, w_));
  EXPECT_FALSE(wm_class(*k_, w_));
  EXPECT_TRUE(net_wm_state(*k_, w_).empty());
  EXPECT_EQ(frame_extents(*k_, w_).left, 0u);

  const xcb_atom_t wm_state_atom = k_->atom("WM_STATE");
  set_words("WM_STATE", wm_state_atom, {3, 0});
  EXPECT_EQ(wm_state(*k_, w_), 3u);
  set_words("WM_STATE", XCB_ATOM_CARDINAL, {3, 0});  // of the wrong type
  EXPECT_FALSE(wm_state(*k_, w_));

  const auto states = k_->atoms({"_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE"});
  set_words("_NET_WM_STATE", XCB_ATOM_ATOM, {states[0], states[1]});
  EXPECT_EQ(net_wm_state(*k_, w_), (std::vector<xcb_atom_t>{states[0], states[1]}));
  set_words("_NET_WM_STATE", XCB_ATOM_ATOM, std::vector<std::uint32_t>(kAtomListWords + 1, states[0]));
  EXPECT_TRUE(net_wm_state(*k_, w_).empty()) << "a list past its bound";

  // Extents: each side at most 4096; fewer than four sides, or more, are none.
  set_words("_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {1, 2, 3, 100000});
  Extents e = frame_extents(*k_, w_);
  EXPECT_EQ(e.left, 1u);
  EXPECT_EQ(e.right, 2u);
  EXPECT_EQ(e.top, 3u);
  EXPECT_EQ(e.bottom, 4096u);
  set_words("_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {1, 2, 3});
  EXPECT_EQ(frame_extents(*k_, w_).left, 0u);
  set_words("_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {1, 2, 3, 4, 5});
  EXPECT_EQ(frame_extents(*k_, w_).left, 0u);
  set_words("_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {5, 6, 7, 8});
  EXPECT_EQ(gtk_frame_extents(*k_, w_).bottom, 8u);

  // The title: WM_NAME (Latin-1 when STRING) until a UTF-8 _NET_WM_NAME is there.
  set_text("WM_NAME", XCB_ATOM_STRING, "caf\xe9");
  auto t = window_name(*k_, w_);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->encoding, Text::Encoding::Latin1);
  EXPECT_EQ(t->bytes, "caf\xe9");
  set_text("_NET_WM_NAME", XCB_ATOM_STRING, "not utf8_string");  // of the wrong type: WM_NAME still
  EXPECT_EQ(window_name(*k_, w_)->bytes, "caf\xe9");
  set_text("_NET_WM_NAME", k_->atom("UTF8_STRING"), "caf\xc3\xa9");
  t = window_name(*k_, w_);
  EXPECT_EQ(t->encoding, Text::Encoding::Utf8);
  EXPECT_EQ(t->bytes, "caf\xc3\xa9");
  set_text("_NET_WM_NAME", k_->atom("UTF8_STRING"), std::string(std::size_t(kNameWords) * 4 + 1, 'a'));
  EXPECT_EQ(window_name(*k_, w_)->bytes, "caf\xe9") << "a title past its bound";

  set("WM_CLASS", XCB_ATOM_STRING, 8, "mousepad\0Mousepad\0", 18);
  auto wc = wm_class(*k_, w_);
  ASSERT_TRUE(wc);
  EXPECT_EQ(wc->instance, "mousepad");
  EXPECT_EQ(wc->cls, "Mousepad");
  set("WM_CLASS", XCB_ATOM_STRING, 8, "lonely", 6);
  EXPECT_EQ(wm_class(*k_, w_)->cls, "");

  set_words("_NET_WM_PID", XCB_ATOM_CARDINAL, {4242});
  EXPECT_EQ(net_wm_pid(*k_, w_), 4242u);
  set_text("WM_CLIENT_MACHINE", XCB_ATOM_STRING, "here");
  EXPECT_EQ(client_machine(*k_, w_), "here");
  set_words("_NET_WM_ICON", XCB_ATOM_CARDINAL, {1, 1, 0xff00ff00u});
  EXPECT_EQ(net_wm_icon(*k_, w_), (std::vector<std::uint32_t>{1, 1, 0xff00ff00u}));
}

// The root's active window as the window manager says it; None is no window. What the
// session had is put back.
TEST_F(XLayer, TheRootsActiveWindowIsRead) {
  const xcb_atom_t prop = k_->atom("_NET_ACTIVE_WINDOW");
  const auto had = property(*k_, k_->root(), prop, XCB_ATOM_WINDOW, 1);
  const std::uint32_t active = w_, none = XCB_WINDOW_NONE;
  set_on(k_->root(), prop, XCB_ATOM_WINDOW, 32, &active, 1);
  EXPECT_EQ(active_window(*k_), w_);
  set_on(k_->root(), prop, XCB_ATOM_WINDOW, 32, &none, 1);
  EXPECT_FALSE(active_window(*k_)) << "None is no window";
  if (had) set_on(k_->root(), prop, XCB_ATOM_WINDOW, 32, had->bytes.data(), std::uint32_t(had->count()));
  else xcb_delete_property(k_->c(), k_->root(), prop);
}

// A window that is gone answers each request with its step and the server's error; nothing
// ends the program, and the connection goes on serving.
TEST_F(XLayer, ARequestOnADestroyedWindowReportsItsStepAndError) {
  xcb_connection_t* c = k_->c();
  ASSERT_TRUE(check(c, xcb_destroy_window_checked(c, w_), "XDestroyWindow"));
  const xcb_window_t gone = w_;
  w_ = 0;

  Status mapped = check(c, xcb_map_window_checked(c, gone), "XMapWindow");
  EXPECT_FALSE(mapped);
  EXPECT_EQ(mapped.error(), "XMapWindow: BadWindow (3)");

  auto geo = ask(c, xcb_get_geometry_reply, xcb_get_geometry(c, gone), "XGetGeometry");
  EXPECT_FALSE(geo.ok());
  EXPECT_EQ(geo.error(), "XGetGeometry: BadDrawable (9)");  // a geometry names a drawable

  auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, gone));
  EXPECT_FALSE(tree);
  EXPECT_EQ(tree.error_code(), XCB_WINDOW);
  EXPECT_EQ(tree.failure("window " + std::to_string(gone)), "window " + std::to_string(gone) + ": BadWindow (3)");

  EXPECT_FALSE(request_error(c, xcb_map_window_checked(c, k_->root()))) << "a request that is carried out";
  EXPECT_TRUE(check(c, xcb_map_window_checked(c, k_->root()), "XMapWindow"));
  EXPECT_FALSE(wm_state(*k_, gone));
  EXPECT_FALSE(window_name(*k_, gone));

  // No error waits as an event: each came back with its request.
  EXPECT_FALSE(poll_event(c));
  EXPECT_FALSE(k_->broken());
  auto root = ask(c, xcb_get_geometry_reply, xcb_get_geometry(c, k_->root()), "XGetGeometry");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_GT((*root)->width, 0);
}

// On a connection that broke, a checked request says so instead of passing for done.
TEST(XLayerBroken, ACheckedRequestOnABrokenConnectionSaysSo) {
  xcb_connection_t* c = xcb_connect(":65000", nullptr);  // no server there
  ASSERT_TRUE(xcb_connection_has_error(c));
  Status s = check(c, xcb_map_window_checked(c, 1), "XMapWindow");
  EXPECT_FALSE(s);
  EXPECT_EQ(s.error(), "XMapWindow: connection error");
  auto geo = ask(c, xcb_get_geometry_reply, xcb_get_geometry(c, 1), "XGetGeometry");
  EXPECT_EQ(geo.error(), "XGetGeometry: connection error");
  xcb_disconnect(c);
}

}  // namespace
}  // namespace lv::platform::x
