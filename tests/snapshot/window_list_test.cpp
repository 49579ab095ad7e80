// Window list filters, source information and the window under the cursor on fake windows.
#include <unistd.h>

#include "fixture.h"
#include "snapshot/window_list.h"

namespace lv::snapshot::test {
namespace {

using platform::ForeignWindow;

// The defaults pass every filter, so a test changes just the field it is about. The pid 4242 is
// also the key under which the tests below store the executable path, the description and the
// child process.
ForeignWindow win(platform::WindowId id, const char* title, platform::PixelRect frame = {0, 0, 100, 100}) {
  ForeignWindow w;
  w.id = id;
  w.viewable = true;
  w.pid = 4242;
  w.title = title;
  w.frame = frame;
  w.visible_frame = frame;
  return w;
}

using SnapshotWindowList = SnapshotFixture;

// Windows 1, 9 and 13 survive, in the order of the stack; nearly every other one departs from
// win() in a single property, so a failure points at one filter.
TEST_F(SnapshotWindowList, FiltersKeepOnlyCapturableForeignWindows) {
  std::vector<ForeignWindow> stack;
  stack.push_back(win(1, "Editor"));
  auto untitled = win(2, "");
  auto minimized = win(3, "min");
  minimized.minimized = true;
  auto tool = win(4, "palette");
  tool.tool = true;
  auto other_desktop = win(5, "elsewhere");
  other_desktop.other_desktop = true;
  auto own = win(6, "Lumivane");
  own.pid = 777;
  auto unmapped = win(7, "hidden");
  unmapped.viewable = false;
  auto popup = win(8, "menu");
  popup.override_redirect = true;
  auto tiny = win(9, "tiny", {5, 5, 6, 6});  // 1 x 1 is listed
  // Left and right are both 5, so the width is 0 although the height is 4; one empty side is
  // enough to drop it.
  auto empty = win(10, "empty", {5, 5, 5, 9});
  auto no_title = win(11, "x");
  // The title is optional: a missing one is dropped just like the empty one of window 2.
  no_title.title.reset();
  auto own_id = win(12, "registered");
  auto dialog = win(13, "  Save As  ");  // untrimmed
  for (auto& w : {untitled, minimized, tool, other_desktop, own, unmapped, popup, tiny, empty, no_title,
                  own_id, dialog})
    stack.push_back(w);
  // 777 plays our own process and drops window 6. Window 12 has the foreign pid 4242, so only the
  // id list can drop it.
  auto list = filter_windows(stack, 777, {12});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].hwnd, 1);
  EXPECT_EQ(list[1].hwnd, 9);
  EXPECT_EQ(list[1].width, 1);
  EXPECT_EQ(list[2].title, "  Save As  ");
  EXPECT_EQ(windows_json({list[0]}), R"([{"hwnd":1,"title":"Editor","width":100,"height":100,"app":null}])");
}

TEST_F(SnapshotWindowList, EnumerationErrorAndOwnProcess) {
  windows->error = "EnumWindows: cannot open the X display (0)";
  EXPECT_EQ(enumerate_windows().error(), "EnumWindows: cannot open the X display (0)");
  // The fake would go on failing otherwise, and the second half needs a working enumeration.
  windows->error.clear();
  auto own = win(1, "mine");
  // enumerate_windows takes no pid, so the window must carry the real one of this process to count
  // as ours.
  own.pid = std::uint32_t(::getpid());
  windows->windows = {own, win(2, "theirs")};
  auto r = enumerate_windows();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].hwnd, 2);
}

TEST_F(SnapshotWindowList, OwnWindowsWithoutAPidAreKnownByTheirIds) {
  service->create(visible_window("main"));
  auto ours = win(WindowId(service->native_id("main")), "Lumivane");
  // With pid 0 on both windows the pid cannot tell them apart; only the native id of the service's
  // window does.
  ours.pid = 0;
  auto theirs = win(5, "other");
  theirs.pid = 0;
  windows->windows = {ours, theirs};
  auto r = enumerate_windows();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].hwnd, 5);
}

TEST_F(SnapshotWindowList, SourceInfoPrefersTheTrimmedDescription) {
  windows->windows = {win(1, "Doc - Writer")};
  windows->exe_paths[4242] = "/usr/lib/office/soffice.bin";
  auto [app, title] = window_source_info(1);
  EXPECT_EQ(app, "soffice.bin");
  EXPECT_EQ(title, "Doc - Writer");
  // The explicit length keeps the NUL, where a plain literal would end: 2 spaces, 6 letters, 1
  // space and the NUL make 10.
  windows->descriptions[4242] = std::string("  Writer \0", 10);
  EXPECT_EQ(window_source_info(1).first, "Writer");
  windows->descriptions[4242] = std::string(" \0 ", 3);  // spaces and NULs count as empty
  EXPECT_EQ(window_source_info(1).first, "soffice.bin");
  auto gone = window_source_info(99);
  EXPECT_FALSE(gone.first);
  EXPECT_FALSE(gone.second);
}

TEST_F(SnapshotWindowList, IconFallsBackToAChildOfAnotherProcess) {
  windows->windows = {win(1, "host")};
  windows->child_pids[1] = {4242, 5151};
  platform::IconImage icon;
  icon.width = icon.height = 1;
  icon.rgba = {1, 2, 3, 4};
  // Only 5151 has an icon, so the search has to go on past the first child, which shares the
  // window's own pid 4242.
  windows->pid_icons[5151] = icon;
  auto got = window_icon_image(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rgba, icon.rgba);
  EXPECT_FALSE(window_icon_image(2));
}

TEST_F(SnapshotWindowList, TopWindowAtCursor) {
  std::vector<ForeignWindow> stack;
  auto blank = win(1, "   ", {0, 0, 500, 500});  // title only blanks: skipped
  auto target = win(2, "Browser", {0, 0, 500, 500});
  target.visible_frame = {10, 10, 490, 490};  // without its shadow
  stack = {blank, target};
  // No window here has pid 1 and the id set is empty, so only the title and the frame decide. The
  // blank window comes first and covers the same area, so getting 2 shows that it is passed over
  // and does not end the search.
  auto t = top_window_at(stack, {20, 20}, 1, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->hwnd, 2);
  EXPECT_EQ(t->frame, (platform::PixelRect{10, 10, 490, 490}));
  EXPECT_FALSE(top_window_at(stack, {5, 5}, 1, {}));      // in the shadow only
  EXPECT_FALSE(top_window_at(stack, {490, 20}, 1, {}));   // right edge is outside
  std::string long_title(300, 'a');
  stack = {win(3, long_title.c_str())};
  // The point (0, 0) is the frame's top left corner, which counts as inside; the title of 300
  // characters is cut to 256.
  EXPECT_EQ(top_window_at(stack, {0, 0}, 1, {})->title.size(), 256u);
}

}  // namespace
}  // namespace lv::snapshot::test
