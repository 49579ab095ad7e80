// window_under_cursor against a real GTK window under Xvfb with an accessibility bus: the
// scroll area it proposes is the window's scrolled list, below the fixed header.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <thread>

#include "scroll_capture/hit_test.h"
#include "snapshot/desktop.h"
#include "snapshot/states.h"
#include "support/real_desktop.h"
#include "support/wait.h"

namespace lv::scroll {
namespace {

TEST(ScrollHitDesktop, TheScrolledListOfAGtkWindowIsTheScrollArea) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  lv::test::RealDesktopContext t;
  snapshot::register_snapshot_states();
  snapshot::give_snapshot_context(t.ctx, {});
  auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "scroll_gtk_list";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t p;
    ~Reap() {
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
  } reap{pid};
  std::optional<commands::WindowHit> hit;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto deadline = std::chrono::steady_clock::now() + lv::test::kGenerous;
  bool seen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    hit = window_under_cursor();
    if (hit && hit->title == "Scroll List") {
      if (!seen) {
        // The pointer over the list, below the header, once the window's place is known.
        seen = true;
        xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, std::int16_t(hit->x + 200), std::int16_t(hit->y + 200));
        xcb_flush(c);
      } else if (hit->scroll) {
        break;
      }
    } else if (!seen) {
      xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 300, 300);
      xcb_flush(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  xcb_disconnect(c);
  ASSERT_TRUE(hit);
  ASSERT_EQ(hit->title, "Scroll List");
  if (!lv::test::real_desktop().elements->available()) GTEST_SKIP() << "no accessibility bus";
  ASSERT_TRUE(hit->scroll) << commands::to_json(hit);
  const auto& s = *hit->scroll;
  // Inside the window, below the 60-pixel header, down to the window's bottom.
  EXPECT_GE(s.x, hit->x);
  EXPECT_GE(s.y, hit->y + 55);
  EXPECT_LE(s.y + s.h, hit->y + hit->h + 0.5);
  EXPECT_LT(s.h, hit->h);
  EXPECT_GT(s.h, 200);
}

}  // namespace
}  // namespace lv::scroll
