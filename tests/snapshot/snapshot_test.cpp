// Snapshot, regions, crops and the JPEG preview cache against the fake display and screen.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "core/pixel_buffer.h"
#include "fixture.h"
#include "snapshot/regions.h"
#include "snapshot/snapshot.h"
#include "support/monitors.h"

namespace lv::snapshot::test {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<Snapshot> make_snapshot(int w, int h, double scale, int x = 0, int y = 0) {
  auto s = std::make_shared<Snapshot>();
  s->image = imaging::Image(w, h);
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      auto* p = s->image.pixel(px, py);
      p[0] = std::uint8_t(px);
      p[1] = std::uint8_t(py);
      p[2] = 7;
      p[3] = 255;
    }
  s->scale = scale;
  s->x = x;
  s->y = y;
  return s;
}

// The preview's path, or "" where it failed.
std::string path_or_empty(const Result<std::string>& r) { return r.ok() ? *r : std::string(); }

using SnapshotTest = SnapshotFixture;

TEST_F(SnapshotTest, PrecaptureStoresPixelsScaleAndOrigin) {
  // A monitor left of the primary: the virtual screen starts at x = -1920.
  display->set({lv::test::monitor(-1920, 0, 1920, 1080), lv::test::monitor(0, 0, 2560, 1440, 1.5)},
               {-1920, 0, 4480, 1440});
  screen->fill(-1920, 0, 4480, 1440, 10, 20, 30);
  screen->put(-1920, 0, 200, 100, 50);  // column 0 of the snapshot is the left monitor's edge
  ASSERT_TRUE(precapture_screen().ok());
  auto snap = state<SnapshotState>().current();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->x, -1920);
  EXPECT_EQ(snap->y, 0);
  EXPECT_EQ(snap->width(), 4480u);
  EXPECT_EQ(snap->height(), 1440u);
  EXPECT_DOUBLE_EQ(snap->scale, 1.5);  // the primary's scale, for the whole snapshot
  EXPECT_EQ(snap->pixels()[0], 200);
  EXPECT_EQ(snap->pixels()[3], 255);
  EXPECT_EQ(snap->pixels()[4], 10);
}

// The other programs' menus and popovers on screen at the copy are kept with it, topmost
// first: ours, those of no known process and slivers are not.
TEST_F(SnapshotTest, PrecaptureKeepsTheMenusOnScreen) {
  screen->fill(0, 0, 1920, 1080, 10, 20, 30);
  auto popup = [](platform::WindowId id, std::uint32_t pid, platform::PixelRect r) {
    platform::ForeignWindow w;
    w.id = id;
    w.pid = pid;
    w.viewable = w.override_redirect = true;
    w.frame = r;
    return w;
  };
  windows->popup_windows = {popup(7, 4242, {300, 200, 600, 500}), popup(8, std::uint32_t(::getpid()), {0, 0, 400, 400}),
                            popup(9, 0, {0, 0, 400, 400}), popup(10, 4242, {0, 0, 6, 400}),
                            popup(11, 4343, {700, 100, 900, 300})};
  ASSERT_TRUE(precapture_screen().ok());
  auto snap = state<SnapshotState>().current();
  ASSERT_TRUE(snap);
  ASSERT_EQ(snap->popups.size(), 2u);
  EXPECT_EQ(snap->popups[0].id, 7);
  EXPECT_EQ(snap->popups[0].pid, 4242u);
  EXPECT_EQ(snap->popups[0].frame, (platform::PixelRect{300, 200, 600, 500}));
  EXPECT_EQ(snap->popups[1].id, 11);
}

TEST_F(SnapshotTest, AllBlackFrameIsRefusedAndOldSnapshotStays) {
  screen->fill(0, 0, 1920, 1080, 5, 5, 5);
  ASSERT_TRUE(precapture_screen().ok());
  auto first = state<SnapshotState>().current();
  screen->fill(0, 0, 1920, 1080, 0, 0, 0);
  EXPECT_EQ(precapture_screen().error(), "screen capture returned an entirely black frame");
  EXPECT_EQ(state<SnapshotState>().current(), first);
  // One non-black channel of one pixel is enough.
  screen->put(1919, 1079, 0, 0, 1);
  EXPECT_TRUE(precapture_screen().ok());
  EXPECT_NE(state<SnapshotState>().current(), first);
}

// One lit channel anywhere (first pixel, inside or at the end of a block, the odd tail) is
// seen; alpha never counts.
TEST(SnapshotBlackFrame, OneLitChannelAnywhereCounts) {
  for (std::size_t pixels : {1u, 7u, 512u, 513u, 1025u, 4099u}) {
    std::vector<std::uint8_t> rgba(pixels * 4, 0);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    EXPECT_TRUE(all_black(rgba)) << pixels;
    for (std::size_t at : {std::size_t(0), pixels / 2, pixels - 1})
      for (int channel = 0; channel < 3; ++channel) {
        auto lit = rgba;
        lit[at * 4 + channel] = 1;
        EXPECT_FALSE(all_black(lit)) << pixels << " " << at << " " << channel;
      }
  }
}

TEST_F(SnapshotTest, CopyErrorIsReturnedUnchanged) {
  screen->error = "BitBlt: XShmGetImage BadMatch (8)";
  EXPECT_EQ(precapture_screen().error(), "BitBlt: XShmGetImage BadMatch (8)");
  EXPECT_FALSE(state<SnapshotState>().current());
}

TEST_F(SnapshotTest, VirtualScreenFallsBackToMonitorsThenDefault) {
  display->set({lv::test::monitor(-1920, 0, 1920, 1080), lv::test::monitor(0, 0, 2560, 1440)},
               {0, 0, 0, 0});
  EXPECT_EQ(virtual_screen_rect(), (ScreenRect{-1920, 0, 4480, 1440}));
  display->set({}, {0, 0, 0, 0});
  EXPECT_EQ(virtual_screen_rect(), (ScreenRect{0, 0, 1920, 1080}));
  display->error = "no randr";
  EXPECT_DOUBLE_EQ(primary_scale(), 1.0);
}

// The screen as measured decides which freed pixel buffers are kept: the whole screen's
// worth is, a larger image's is not.
TEST_F(SnapshotTest, TheMeasuredScreenBoundsTheKeptPixelBuffer) {
  display->set({lv::test::monitor(0, 0, 2560, 1440)}, {0, 0, 2560, 1440});
  (void)virtual_screen_rect();
  const std::size_t screen = std::size_t(2560) * 1440 * 4;
  { PixelBytes b(screen, 1); }
  EXPECT_GE(kept_pixel_bytes(), screen);
  { PixelBytes b(screen * 2, 1); }
  EXPECT_LT(kept_pixel_bytes(), screen * 2);
  display->set({lv::test::monitor(0, 0, 1280, 720)}, {0, 0, 1280, 720});
  (void)virtual_screen_rect();
  EXPECT_EQ(kept_pixel_bytes(), 0u) << "the larger screen's buffer stayed after the screen shrank";
}

TEST_F(SnapshotTest, NoPrimaryScaleGivesOne) {
  auto m = lv::test::monitor(0, 0, 100, 100, std::nan(""));
  display->set({m}, {0, 0, 100, 100});
  EXPECT_DOUBLE_EQ(primary_scale(), 1.0);
  m.scale = -2;
  display->set({m}, {0, 0, 100, 100});
  EXPECT_DOUBLE_EQ(primary_scale(), 1.0);
}

TEST_F(SnapshotTest, OwnExcludedWindowsAreCloakedDuringTheCopy) {
  service->create(visible_window("overlay_main"));
  service->create(visible_window("toast_1"));
  service->create(visible_window("main"));
  screen->fill(0, 0, 1920, 1080, 1, 2, 3);
  bool toast_shown = true, overlay_cloaked = false, main_cloaked = true, main_shown = false;
  screen->before_copy = [&] {
    toast_shown = service->window("toast_1")->visible;
    overlay_cloaked = service->window("overlay_main")->cloaked;
    main_cloaked = service->window("main")->cloaked;
    main_shown = service->window("main")->visible;
  };
  ASSERT_TRUE(precapture_screen().ok());
  EXPECT_FALSE(toast_shown);  // hidden: the window manager's windows are unmapped
  EXPECT_TRUE(overlay_cloaked);
  EXPECT_FALSE(main_cloaked);
  EXPECT_TRUE(main_shown);
  EXPECT_TRUE(service->window("toast_1")->visible);       // back after the copy
  EXPECT_TRUE(service->window("overlay_main")->cloaked);  // overlays stay cloaked
}

struct RegionCase {
  double scale;
  double x, y, w, h;
  std::uint32_t ex, ey, ew, eh;
};

TEST_F(SnapshotTest, LogicalRegionsBecomeClampedPhysicalRectangles) {
  const RegionCase cases[] = {
      {1.5, 10, 10, 100, 50, 15, 15, 150, 75},   // scaled
      {1.5, 1, 0, 10, 10, 2, 0, 15, 15},         // 1.5 rounds to 2
      {1.5, -1, 0, 10, 10, 0, 0, 15, 15},        // -1.5 rounds to -2, clamped to 0, width kept
      {1.0, -50, -50, 100, 100, 0, 0, 100, 100}, // negative origin: width unchanged
      {1.0, 10, 10, 0, 0, 10, 10, 1, 1},         // empty region: one pixel
      {1.0, 10, 10, -5, -5, 10, 10, 1, 1},       // negative size: one pixel
      {1.0, 900, 500, 5000, 5000, 900, 500, 100, 100},  // oversized: ends at the edge
      {1.0, 5000, 5000, 10, 10, 999, 599, 1, 1},        // beyond the snapshot: last pixel
      {1.25, 0.2, 0.2, 3.3, 3.3, 0, 0, 4, 4},           // fractional scale
      {1.0, std::nan(""), 0, 1e300, std::nan(""), 0, 0, 1000, 1},  // NaN and huge saturate
  };
  for (const auto& c : cases) {
    auto p = physical_region(1000, 600, c.scale, c.x, c.y, c.w, c.h);
    EXPECT_EQ(p, (PhysicalRegion{c.ex, c.ey, c.ew, c.eh}))
        << "scale " << c.scale << " region " << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST_F(SnapshotTest, RegionCutCopiesExactlyTheRegionAndDimsAgree) {
  auto snap = make_snapshot(300, 200, 1.5);
  state<SnapshotState>().replace(snap);
  auto r = snapshot_region_rgba(state<SnapshotState>(), 10, 10, 100, 50);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 150u);
  EXPECT_EQ(r->height, 75u);
  EXPECT_DOUBLE_EQ(r->scale, 1.5);
  ASSERT_EQ(r->pixels.size(), 150u * 75 * 4);
  EXPECT_EQ(r->pixels[0], 15);  // column 15
  EXPECT_EQ(r->pixels[1], 15);  // row 15
  std::size_t last = (74 * 150 + 149) * 4;
  EXPECT_EQ(r->pixels[last], 164);
  EXPECT_EQ(r->pixels[last + 1], 89);
  auto d = snapshot_region_dims(state<SnapshotState>(), 10, 10, 100, 50);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, r->width);
  EXPECT_EQ(d->height, r->height);
}

TEST_F(SnapshotTest, RegionWithoutSnapshotIsAnError) {
  EXPECT_EQ(snapshot_region_rgba(state<SnapshotState>(), 0, 0, 1, 1).error(), "no snapshot");
  EXPECT_FALSE(snapshot_region_dims(state<SnapshotState>(), 0, 0, 1, 1));
  EXPECT_EQ(get_snapshot_path().error(), "no snapshot");
}

TEST_F(SnapshotTest, CropOffsetsAre64BitAndNeverReadPastTheBuffer) {
  // 70000 x 70000 x 4 overflows 32 bits; with a tiny buffer every row lies outside it.
  std::vector<std::uint8_t> small(16, 9);
  auto out = crop_rgba(small, 70000, 1, 69999, 2, 1);
  EXPECT_EQ(out, PixelBytes(8, 0));
  // A rectangle reaching past the row is cut at the row's end.
  std::vector<std::uint8_t> row = {1, 1, 1, 1, 2, 2, 2, 2};
  EXPECT_EQ(crop_rgba(row, 2, 1, 0, 2, 1), (PixelBytes{2, 2, 2, 2, 0, 0, 0, 0}));
}

TEST_F(SnapshotTest, PixelHelpers) {
  const std::vector<std::uint8_t> short_buf{1, 2, 3}, longer{1, 2, 3, 4, 9, 9};
  EXPECT_EQ(rgba_to_png(short_buf, 1, 1).error(), "rgba 크기 불일치");
  EXPECT_EQ(rgba_to_png({}, 0x80000000u, 0x80000000u).error(), "rgba 크기 불일치");
  auto png = rgba_to_png(longer, 1, 1);  // extra bytes ignored
  ASSERT_TRUE(png.ok()) << png.error();
  auto back = imaging::decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, (PixelBytes{1, 2, 3, 4}));
}

TEST_F(SnapshotTest, PreviewIsPrivateCachedAndReencodedWhenGone) {
  state<SnapshotState>().replace(make_snapshot(64, 32, 1.0));
  auto a = get_snapshot_path();
  ASSERT_TRUE(a.ok()) << a.error();
  fs::path p(*a);
  EXPECT_EQ(p.parent_path(), lv::paths::capture_captures_dir());
  EXPECT_EQ(p.filename().string().rfind("sc_preview_", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(p.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(p.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto bytes = lv::test::read_file(p);
  auto img = imaging::decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 64);
  // Same snapshot: same path, no new file.
  EXPECT_EQ(path_or_empty(get_snapshot_path()), *a);
  // The cached file disappeared: a new encoding, never a dead path.
  fs::remove(p);
  auto b = get_snapshot_path();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(*b, *a);
  EXPECT_TRUE(fs::exists(*b));
}

// The picture a page shows the frozen screen with, exactly: a private PNG of the snapshot's
// own pixels, a new one each time.
TEST_F(SnapshotTest, ThePictureIsTheSnapshotExactly) {
  EXPECT_EQ(get_snapshot_picture().error(), "no snapshot");
  auto snap = make_snapshot(64, 32, 1.0);
  state<SnapshotState>().replace(snap);
  auto a = get_snapshot_picture();
  ASSERT_TRUE(a.ok()) << a.error();
  fs::path p(*a);
  EXPECT_EQ(p.parent_path(), lv::paths::capture_captures_dir());
  EXPECT_EQ(p.filename().string().rfind("sc_preview_", 0), 0u);
  EXPECT_EQ(p.extension(), ".png");
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bytes = lv::test::read_file(p);
  auto img = imaging::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 64);
  EXPECT_EQ(img->rgba, snap->image.rgba);
  auto b = get_snapshot_picture();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(*b, *a);
  // Three are kept (the newest, to the millisecond of their names).
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(get_snapshot_picture().ok());
  int pictures = 0;
  for (auto& f : fs::directory_iterator(p.parent_path())) pictures += f.path().extension() == ".png";
  EXPECT_EQ(pictures, 3);
}

TEST_F(SnapshotTest, RefreshFillsTheCacheAndNothingWithoutSnapshot) {
  refresh_jpeg_cache();
  EXPECT_FALSE(state<JpegCache>().get());
  state<SnapshotState>().replace(make_snapshot(8, 8, 1.0));
  refresh_jpeg_cache();
  auto cached = state<JpegCache>().get();
  ASSERT_TRUE(cached);
  EXPECT_EQ(path_or_empty(get_snapshot_path()), *cached);
}

// The activation's refresh and the page's request come together: one encode, one file.
TEST_F(SnapshotTest, PreviewAskedManyTimesAtOnceIsEncodedOnce) {
  state<SnapshotState>().replace(make_snapshot(1920, 1080, 1.0));
  std::atomic<int> waiting{6};
  std::vector<std::string> paths(6);
  std::vector<std::thread> askers;
  for (std::size_t i = 0; i < paths.size(); ++i)
    askers.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      if (i == 0)
        refresh_jpeg_cache();
      else
        paths[i] = path_or_empty(get_snapshot_path());
    });
  for (auto& t : askers) t.join();
  auto cached = state<JpegCache>().get();
  ASSERT_TRUE(cached);
  for (std::size_t i = 1; i < paths.size(); ++i) EXPECT_EQ(paths[i], *cached);
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(lv::paths::capture_captures_dir()))
    files += e.path().filename().string().rfind("sc_preview_", 0) == 0;
  EXPECT_EQ(files, 1u);
}

TEST_F(SnapshotTest, PruneKeepsTheNewest100PreviewsOnly) {
  fs::path dir = home->root() / "prune";
  fs::create_directories(dir);
  for (int i = 0; i < 101; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "sc_preview_%03d_x.jpg", i);
    lv::test::write_file(dir / name, "j");
  }
  lv::test::write_file(dir / "other.jpg", "j");
  for (int i = 0; i < 4; ++i) lv::test::write_file(dir / ("sc_preview_00" + std::to_string(i) + ".png"), "j");
  prune_previews(dir.string());
  EXPECT_FALSE(fs::exists(dir / "sc_preview_000_x.jpg"));
  EXPECT_TRUE(fs::exists(dir / "sc_preview_001_x.jpg"));
  EXPECT_TRUE(fs::exists(dir / "sc_preview_100_x.jpg"));
  EXPECT_TRUE(fs::exists(dir / "other.jpg"));
  EXPECT_TRUE(fs::exists(dir / "sc_preview_000.png"));
  // The lossless pictures are counted apart, with their own number kept.
  prune_previews(dir.string(), 3, ".png");
  EXPECT_FALSE(fs::exists(dir / "sc_preview_000.png"));
  EXPECT_TRUE(fs::exists(dir / "sc_preview_001.png"));
  EXPECT_TRUE(fs::exists(dir / "sc_preview_003.png"));
  EXPECT_TRUE(fs::exists(dir / "sc_preview_001_x.jpg"));
}

}  // namespace
}  // namespace lv::snapshot::test
