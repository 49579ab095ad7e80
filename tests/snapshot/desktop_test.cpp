// The real X11 layer under a display (label "desktop"): screen copies of a painted window,
// the all-black refusal, monitors, the window list with a foreign client, the cursor and
// accessibility's availability.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <deque>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "core/state_registry.h"
#include "platform/linux/x_connection.h"
#include "platform/snapshot_services.h"
#include "snapshot/desktop.h"
#include "snapshot/element_snap.h"
#include "snapshot/element_worker.h"
#include "snapshot/snapshot.h"
#include "snapshot/states.h"
#include "snapshot/window_list.h"
#include "support/temp_home.h"
#include "support/real_desktop.h"
#include "support/wait.h"

namespace lv::platform {
std::shared_ptr<ScreenCopier> make_xcb_screen_copier();  // a copier of the test's own
}

namespace lv::snapshot::test {
namespace {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// A window of another process (the test client), removed when this object goes.
class Client {
 public:
  Client(int x, int y, int w, int h, const char* colour, const char* title, bool override_redirect) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "snapshot_test_client";
    std::string xs = std::to_string(x), ys = std::to_string(y), ws = std::to_string(w), hs = std::to_string(h);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(exe.c_str(), exe.c_str(), xs.c_str(), ys.c_str(), ws.c_str(), hs.c_str(), colour, title,
              override_redirect ? "1" : "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    pollfd p{out[0], POLLIN, 0};
    std::string line;
    const int generous_ms = int(std::chrono::milliseconds(lv::test::kGenerous).count());
    while (::poll(&p, 1, generous_ms) > 0) {
      char ch;
      if (::read(out[0], &ch, 1) != 1 || ch == '\n') break;
      line += ch;
    }
    ::close(out[0]);
    if (!line.empty()) id_ = std::strtoll(line.c_str(), nullptr, 10);
    // Ready once the screen shows the window's colour where the window manager put it.
    if (id_ != 0) {
      EXPECT_TRUE(lv::test::eventually([&] { return centre_shows(std::strtoul(colour, nullptr, 16)); }))
          << "the " << title << " window never showed its colour on the screen";
    }
  }
  ~Client() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  platform::WindowId id() const { return id_; }

 private:
  // Whether the root's pixel at the window's centre is `rgb`, asked of the server.
  bool centre_shows(unsigned long rgb) const {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool shows = false;
    if (!xcb_connection_has_error(c)) {
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      auto win = xcb_window_t(id_);
      auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
      auto* t = g ? xcb_translate_coordinates_reply(
                        // clang-format off
                        c, xcb_translate_coordinates(c, win, root, std::int16_t(g->width / 2),
                                                     std::int16_t(g->height / 2)),
                        // clang-format on
                        nullptr)
                  : nullptr;
      if (t) {
        auto* img = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, t->dst_x, t->dst_y, 1, 1, ~0u), nullptr);
        if (img && xcb_get_image_data_length(img) >= 3) {
          const std::uint8_t* d = xcb_get_image_data(img);  // B, G, R
          shows = ((unsigned long)d[2] << 16 | (unsigned long)d[1] << 8 | d[0]) == rgb;
        }
        std::free(img);
      }
      std::free(t);
      std::free(g);
    }
    xcb_disconnect(c);
    return shows;
  }

  int pid_ = -1, stdin_ = -1;
  platform::WindowId id_ = 0;
};

class SnapshotDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    lv::states().clear();
    register_snapshot_states();
    give_snapshot_context(t.ctx, {});
  }
  lv::test::RealDesktopContext t;
};

void expect_colour(const platform::ScreenImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t r,
                   std::uint8_t g, std::uint8_t b) {
  const std::uint8_t* p = &img.rgba[(std::size_t(y) * img.width + x) * 4];
  EXPECT_EQ(p[0], r) << "at " << x << "," << y;
  EXPECT_EQ(p[1], g) << "at " << x << "," << y;
  EXPECT_EQ(p[2], b) << "at " << x << "," << y;
  EXPECT_EQ(p[3], 255) << "at " << x << "," << y;
}

TEST_F(SnapshotDesktop, SnapshotOfAPaintedWindowEqualsItsColours) {
  Client red(100, 100, 200, 150, "ff2000", "red", true);
  Client blue(300, 100, 100, 150, "0030c0", "blue", true);
  ASSERT_NE(red.id(), 0);
  auto copier = lv::test::real_desktop().copier;
  auto shm = copier->copy(50, 50, 400, 250, platform::CopyMethod::SharedMemory);
  auto plain = copier->copy(50, 50, 400, 250, platform::CopyMethod::GetImage);
  ASSERT_TRUE(shm.ok()) << shm.error();
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(shm->image.rgba, plain->image.rgba);
  expect_colour(shm->image, 50, 50, 0xff, 0x20, 0x00);     // the red window's corner
  expect_colour(shm->image, 249, 199, 0xff, 0x20, 0x00);   // its last pixel
  expect_colour(shm->image, 250, 50, 0x00, 0x30, 0xc0);    // the blue one right beside it
  // The whole snapshot holds the same pixels at screen coordinates.
  ASSERT_TRUE(precapture_screen().ok());
  auto snap = state<SnapshotState>().current();
  ASSERT_TRUE(snap);
  platform::ScreenImage whole{snap->pixels(), snap->width(), snap->height()};
  expect_colour(whole, 150, 150, 0xff, 0x20, 0x00);
  expect_colour(whole, 350, 200, 0x00, 0x30, 0xc0);
}

// The screen copy has a connection of its own: while another thread holds the request stream
// of the connection the window lookups and monitors share, a copy of the screen (with its
// backdrop, under a server grab) still comes back whole, and never asks for that stream.
TEST_F(SnapshotDesktop, AScreenCopyDoesNotWaitForTheWindowLookupsConnection) {
  Client red(100, 100, 200, 150, "ff2000", "red", true);
  ASSERT_NE(red.id(), 0);
  auto shared = platform::x::Connection::shared();
  ASSERT_TRUE(shared);
  lv::test::Gate held;  // whoever wants the stream back waits here until the test lets go
  std::uint64_t sent = 0;
  ASSERT_EQ(xcb_take_socket(
                shared->c(), [](void* gate) { static_cast<lv::test::Gate*>(gate)->pass(); }, &held, 0,
                &sent),
            1);
  std::promise<Result<RgbaCopy>> copied;
  auto result = copied.get_future();
  std::thread copier([&] { copied.set_value(copy_screen_rect(150, 150, 40, 30, true)); });
  const bool came = result.wait_for(lv::test::kGenerous) == std::future_status::ready;
  const int asked = held.arrivals();
  held.open();
  copier.join();
  ASSERT_TRUE(came) << "the copy waited for the window lookups' connection";
  EXPECT_EQ(asked, 0);
  auto copy = result.get();
  ASSERT_TRUE(copy.ok()) << copy.error();
  platform::ScreenImage img{copy->rgba, copy->width, copy->height};
  expect_colour(img, 0, 0, 0xff, 0x20, 0x00);
  expect_colour(img, 39, 29, 0xff, 0x20, 0x00);
  // The lookups go on once the stream is given back.
  EXPECT_TRUE(lv::test::real_desktop().others->window(red.id()));
}

TEST_F(SnapshotDesktop, PartsOutsideTheScreenComeOutBlack) {
  Client green(0, 0, 64, 64, "00ff00", "green", true);
  auto img = lv::test::real_desktop().copier->copy(-10, -10, 40, 40);
  ASSERT_TRUE(img.ok()) << img.error();
  expect_colour(img->image, 0, 0, 0, 0, 0);
  expect_colour(img->image, 10, 10, 0, 0xff, 0);
}

// A copy's buffer is not zeroed first, and a large one comes back as its last user left it:
// every pixel off the screen must still come out opaque black and every one on it as the
// screen shows it, whichever side the rectangle leaves the screen by.
TEST_F(SnapshotDesktop, ACopyPartlyOffTheScreenShowsNothingOfAnEarlierBuffer) {
  Client green(0, 0, 64, 64, "00ff00", "green", true);
  const auto vr = virtual_screen_rect();
  const std::int32_t sw = vr.width, sh = vr.height;
  struct Case {
    const char* name;
    std::int32_t x, y, w, h;
  };
  const Case cases[] = {
      {"off the top left", -200, -100, 1024, 600},
      {"off the bottom right", sw - 824, sh - 500, 1024, 600},
      {"off both sides", -100, 200, sw + 200, 400},
      {"wholly off the screen", sw + 10, 0, 1024, 600},
      {"the screen's size, off the top left", -10, -20, sw, sh},
  };
  auto copier = lv::test::real_desktop().copier;
  for (const auto& c : cases) {
    for (auto method : {platform::CopyMethod::SharedMemory, platform::CopyMethod::GetImage}) {
      SCOPED_TRACE(std::string(c.name) + (method == platform::CopyMethod::GetImage ? ", GetImage" : ", MIT-SHM"));
      const std::size_t bytes = std::size_t(c.w) * std::size_t(c.h) * 4;
      const std::uint8_t* dirty_at = nullptr;
      {
        PixelBytes dirty(bytes, 0x5a);  // freed below: the kept buffer the copy gets
        dirty_at = dirty.data();
      }
      auto img = copier->copy(c.x, c.y, c.w, c.h, method);
      ASSERT_TRUE(img.ok()) << img.error();
      ASSERT_EQ(img->image.rgba.size(), bytes);
      ASSERT_EQ(static_cast<const void*>(img->image.rgba.data()), static_cast<const void*>(dirty_at))
          << "the copy did not get the dirtied buffer";
      const std::int32_t ix0 = std::max(c.x, 0), iy0 = std::max(c.y, 0);
      const std::int32_t ix1 = std::min(c.x + c.w, sw), iy1 = std::min(c.y + c.h, sh);
      const bool any = ix1 > ix0 && iy1 > iy0;
      // The part on the screen, copied on its own.
      Result<platform::ScreenCopy> inside = platform::ScreenCopy{};
      if (any) {
        inside = copier->copy(ix0, iy0, ix1 - ix0, iy1 - iy0, method);
        ASSERT_TRUE(inside.ok()) << inside.error();
      }
      std::size_t wrong = 0;
      for (std::int32_t r = 0; r < c.h; ++r)
        for (std::int32_t col = 0; col < c.w; ++col) {
          const std::int32_t sx = c.x + col, sy = c.y + r;
          const std::uint8_t* p = &img->image.rgba[(std::size_t(r) * std::size_t(c.w) + std::size_t(col)) * 4];
          const bool on = any && sx >= ix0 && sx < ix1 && sy >= iy0 && sy < iy1;
          static constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
          const std::uint8_t* want =
              on ? &inside->image.rgba[(std::size_t(sy - iy0) * std::size_t(ix1 - ix0) + std::size_t(sx - ix0)) * 4]
                 : kBlack;
          if (std::memcmp(p, want, 4) != 0 && wrong++ < 3)
            ADD_FAILURE() << "pixel " << col << "," << r << (on ? " (on the screen)" : " (off it)") << " is "
                          << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
        }
      EXPECT_EQ(wrong, 0u);
      if (c.x < 0 && c.y < 0) expect_colour(img->image, std::uint32_t(-c.x), std::uint32_t(-c.y), 0, 0xff, 0);
    }
  }
}

// Whether `p` lies in a System V segment (one shared with the display server).
bool in_shared_segment(const void* p) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  while (std::getline(maps, line)) {
    if (line.find("SYSV") == std::string::npos) continue;
    std::uintptr_t lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2 && at >= lo && at < hi) return true;
  }
  return false;
}

// Whole-screen copies are written into buffers that come back to the copier when freed,
// as their last holder left them: each held until the next is made (as snapshots are),
// scribbled over and freed, every later copy still shows exactly the screen, in RGBA order,
// opaque, and the buffers shared with the server are among them, more than once.
TEST_F(SnapshotDesktop, WholeScreenCopiesShowNothingOfAFreedCopy) {
  Client red(100, 100, 200, 150, "ff2000", "red", true);
  Client blue(300, 100, 100, 150, "0030c0", "blue", true);
  ASSERT_NE(red.id(), 0);
  const auto vr = virtual_screen_rect();
  auto copier = lv::test::real_desktop().copier;
  auto screen = copier->copy(vr.x, vr.y, vr.width, vr.height, platform::CopyMethod::GetImage);
  ASSERT_TRUE(screen.ok()) << screen.error();
  expect_colour(screen->image, 150, 150, 0xff, 0x20, 0x00);
  expect_colour(screen->image, 350, 200, 0x00, 0x30, 0xc0);
  Result<platform::ScreenCopy> held = platform::ScreenCopy{};
  std::set<const std::uint8_t*> shared;
  int shared_copies = 0;
  const auto until = std::chrono::steady_clock::now() + lv::test::kGenerous;
  for (int round = 0; shared_copies < 6 && std::chrono::steady_clock::now() < until; ++round) {
    SCOPED_TRACE(round);
    auto c = round % 2 ? copier->copy_with_backdrop(vr.x, vr.y, vr.width, vr.height)
                       : copier->copy(vr.x, vr.y, vr.width, vr.height);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_EQ(c->image.rgba.size(), screen->image.rgba.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c->image.rgba.size(); i += 4)
      if (std::memcmp(&c->image.rgba[i], &screen->image.rgba[i], 4) != 0 && wrong++ < 3)
        ADD_FAILURE() << "pixel " << (i / 4) % vr.width << "," << (i / 4) / vr.width << " is "
                      << int(c->image.rgba[i]) << "," << int(c->image.rgba[i + 1]) << "," << int(c->image.rgba[i + 2])
                      << "," << int(c->image.rgba[i + 3]);
    ASSERT_EQ(wrong, 0u);
    EXPECT_EQ(c->black, std::optional<bool>(false));
    if (in_shared_segment(c->image.rgba.data())) {
      ++shared_copies;
      shared.insert(c->image.rgba.data());
    }
    std::memset(c->image.rgba.data(), 0x5a, c->image.rgba.size());  // as a holder may leave it
    held = std::move(c);
  }
  EXPECT_EQ(shared_copies, 6) << "too few copies went to a buffer shared with the server";
  EXPECT_LT(shared.size(), std::size_t(shared_copies)) << "no shared buffer served twice";
}

// The segments shared with the server are released on every path: many copies, held and
// freed, a copier gone while its copies are still held (they stay whole), and no segment of
// this process is left once they are all freed.
TEST_F(SnapshotDesktop, ScreenCopiesLeaveNoSharedSegmentBehind) {
  // The System V segments this process made.
  auto ours = [] {
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // the heading
    int n = 0;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      long key, id, perms, size, cpid;
      if (f >> key >> id >> perms >> size >> cpid && cpid == long(::getpid())) ++n;
    }
    return n;
  };
  Client red(100, 100, 200, 150, "ff2000", "red", true);
  ASSERT_NE(red.id(), 0);
  const auto vr = virtual_screen_rect();
  const int before = ours();
  int most = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<Result<platform::ScreenCopy>> copies;
    {
      auto copier = platform::make_xcb_screen_copier();
      for (int i = 0; i < 10; ++i) {
        copies.push_back(i % 2 ? copier->copy_with_backdrop(vr.x, vr.y, vr.width, vr.height)
                               : copier->copy(vr.x, vr.y, vr.width, vr.height));
        ASSERT_TRUE(copies.back().ok()) << copies.back().error();
        if (i % 3 == 2) copies.erase(copies.begin());  // freed while the copier goes on
      }
      copies.push_back(copier->copy(50, 50, 400, 250));  // through the kept segment
      copies.push_back(copier->copy(-10, -10, vr.width, vr.height));  // partly off the screen
      ASSERT_TRUE(copies.back().ok()) << copies.back().error();
      most = std::max(most, ours());
    }
    // The copier is gone; what it handed out is whole.
    for (auto& c : copies) {
      ASSERT_TRUE(c.ok()) << c.error();
      expect_colour(c->image, c->image.width == std::uint32_t(vr.width) ? 160 : 60, 160, 0xff, 0x20, 0x00);
    }
  }
  EXPECT_GT(most, before) << "the copies went through no shared segment";
  EXPECT_TRUE(lv::test::eventually([&] { return ours() == before; }))
      << ours() - before << " shared segments are left after every copy was freed";
}

// A segment is marked for removal before the server is asked to attach it: a process that
// ends at any point of a copy (as one may while a worker makes the next segment) leaves none
// behind. The server is held by another client so that the attach waits.
TEST_F(SnapshotDesktop, ASegmentIsMarkedForRemovalBeforeTheServerAttachesIt) {
  const auto vr = virtual_screen_rect();
  const long bytes = long(vr.width) * vr.height * 4;
  // This process's segments of a screen's size: whether each is marked for removal.
  auto ours = [bytes] {
    std::vector<bool> marked;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      long key, id, size, cpid;
      std::string perms;
      if (f >> key >> id >> perms >> size >> cpid && cpid == long(::getpid()) && size == bytes)
        marked.push_back((std::stol(perms, nullptr, 8) & SHM_DEST) != 0);
    }
    return marked;
  };
  auto copier = platform::make_xcb_screen_copier();
  ASSERT_TRUE(copier->copy(0, 0, 10, 10).ok());  // its connection, open before the server is held
  ASSERT_TRUE(ours().empty());
  xcb_connection_t* holder = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(holder));
  xcb_grab_server(holder);
  std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));  // held now
  std::thread copy([&] { EXPECT_TRUE(copier->copy(vr.x, vr.y, vr.width, vr.height).ok()); });
  const bool made = lv::test::eventually([&] { return !ours().empty(); });
  const auto marked = ours();
  xcb_ungrab_server(holder);
  xcb_flush(holder);
  copy.join();
  xcb_disconnect(holder);
  ASSERT_TRUE(made) << "the copy made no segment of the screen's size";
  for (bool m : marked) EXPECT_TRUE(m) << "a segment waits for the server's attach unmarked";
}

TEST_F(SnapshotDesktop, AllBlackScreenIsRefused) {
  auto vr = virtual_screen_rect();
  Client black(0, 0, vr.width, vr.height, "000000", "black", true);
  EXPECT_EQ(precapture_screen().error(), "screen capture returned an entirely black frame");
}

TEST_F(SnapshotDesktop, MonitorsAndVirtualScreen) {
  auto mons = lv::test::real_desktop().display->monitors();
  ASSERT_TRUE(mons.ok()) << mons.error();
  ASSERT_FALSE(mons->empty());
  auto p = platform::primary_monitor_index(*mons);
  ASSERT_TRUE(p);
  EXPECT_TRUE((*mons)[*p].contains(0, 0));
  auto vr = virtual_screen_rect();
  EXPECT_EQ(vr.x, 0);
  EXPECT_GE(vr.width, std::int32_t((*mons)[*p].width));
  EXPECT_TRUE(lv::test::real_desktop().others->cursor());
}

TEST_F(SnapshotDesktop, WindowListNamesAForeignClientWithItsTitle) {
  Client app(200, 200, 320, 240, "808080", "Lumivane test client 창", false);
  ASSERT_NE(app.id(), 0);
  bool found = false;
  lv::test::eventually([&] {
    auto list = enumerate_windows();
    if (!list.ok()) return false;
    for (auto& e : *list)
      if (e.title == "Lumivane test client 창") {
        found = true;
        EXPECT_GE(e.width, 320);
        EXPECT_GE(e.height, 240);
        auto [src_app, src_title] = window_source_info(e.hwnd);
        EXPECT_EQ(src_title, "Lumivane test client 창");
        EXPECT_EQ(src_app, "snapshot_test_client");
        auto icon = window_icon_image(e.hwnd);
        EXPECT_TRUE(icon);
        if (!icon) continue;
        EXPECT_EQ(icon->width, 16u);
        EXPECT_EQ(icon->rgba[0], 0x80);
        EXPECT_EQ(icon->rgba[3], 0xff);
      }
    return found;
  });
  ASSERT_TRUE(enumerate_windows().ok());
  EXPECT_TRUE(found) << "no window manager list, or the client was filtered";
  // A window id that does not exist is simply unknown.
  EXPECT_FALSE(lv::test::real_desktop().others->window(0x7fffffff));
  EXPECT_FALSE(window_icon_image(0x7fffffff));
}

TEST_F(SnapshotDesktop, AccessibilityAvailabilityIsDecidedQuickly) {
  auto start = std::chrono::steady_clock::now();
  auto finder = lv::test::real_desktop().elements;
  (void)finder->available();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  auto none = finder->elements_at(platform::ElementTarget{}, 0, 0, std::chrono::milliseconds(100));
  EXPECT_TRUE(none.empty());  // no pid: nothing to ask
}

TEST_F(SnapshotDesktop, SnappingAnswersTheAccessibleElementsOfAGtkWindow) {
  auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "snapshot_gtk_client";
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
  // The pointer over the button.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, 300, 220);
  xcb_flush(c);
  prewarm_uia_worker();
  std::optional<ElementHits> hits;
  bool window_found = false;
  lv::test::eventually([&] {
    auto top = top_window_at_cursor();
    window_found = top && top->title == "Probe App";
    if (!window_found) return false;
    if (!lv::test::real_desktop().elements->available()) return true;  // skipped below
    hits = elements_under_cursor();
    return hits && !hits->pending && hits->rects.size() >= 2;
  });
  xcb_disconnect(c);
  ASSERT_TRUE(window_found) << "the GTK client's window never came under the pointer";
  if (!lv::test::real_desktop().elements->available()) GTEST_SKIP() << "no accessibility bus";
  ASSERT_TRUE(hits);
  ASSERT_GE(hits->rects.size(), 2u) << element_hits_json(hits);
  EXPECT_NE(hits->hwnd, 0);
  // An element smaller than the window holds the pointer; the frame comes last.
  const auto& first = hits->rects.front();
  const auto& frame = hits->rects.back();
  EXPECT_LT(first.w * first.h, frame.w * frame.h);
  EXPECT_LE(first.x, 300);
  EXPECT_GE(first.x + first.w, 300);
}

}  // namespace
}  // namespace lv::snapshot::test
