// The real program under the desktop session: pages drive it through window.lumivane, and
// its outputs (settings file, saved captures, clipboard, windows) are checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "desktop/pattern.h"
#include "desktop/road.h"
#include "imaging/image.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

std::optional<imaging::Image> load_png(const std::string& bytes) {
  auto img = imaging::decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!img) return std::nullopt;
  return std::move(*img);
}

// Where the w x h pixels of `img` at (x, y) first differ from the pattern's; empty when they
// are the pattern from its (0, 0) on.
std::string pattern_mismatch(const imaging::Image& img, int x, int y, int w, int h) {
  if (x < 0 || y < 0 || x + w > img.width || y + h > img.height)
    return "the image (" + std::to_string(img.width) + "x" + std::to_string(img.height) + ") does not hold the pattern at " +
           std::to_string(x) + "," + std::to_string(y);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const auto want = pattern_at(i, j);
      const std::uint8_t* got = img.pixel(x + i, y + j);
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2])
        return "pixel " + std::to_string(i) + "," + std::to_string(j) + " of the pattern (at " + std::to_string(x + i) +
               "," + std::to_string(y + j) + ") is " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
               std::to_string(got[2]);
    }
  return "";
}

// The pattern window, waited for until the screen shows all of it, uncovered: then `x`, `y`
// are where its first pixel lies on the screen.
class PatternWindow {
 public:
  PatternWindow(const std::string& title, int x, int y, int w, int h)
      // clang-format off
      : w_(w), h_(h), process_({LV_PATTERN_WINDOW, title, std::to_string(x), std::to_string(y), std::to_string(w),
                                 std::to_string(h)}) {
      // clang-format on
    const std::string id = visible_window_id(title);
    EXPECT_FALSE(id.empty()) << "the pattern window did not map";
    if (id.empty()) return;
    const fs::path shot = fs::temp_directory_path() / ("lv-pattern-" + std::to_string(::getpid()) + ".png");
    std::string why = "(not looked at)";
    shown_ = wait_until(
        [&] {
          run_command("xdotool windowraise " + id);
          auto info = run_command("xwininfo -id " + id).out;
          auto value = [&](const std::string& key) {
            auto at = info.find(key);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
          };
          this->x = value("Absolute upper-left X:");
          this->y = value("Absolute upper-left Y:");
          if (run_command("import -window root -crop " + std::to_string(w_) + "x" + std::to_string(h_) + "+" +
                          std::to_string(this->x) + "+" + std::to_string(this->y) + " " + shot.string())
                  .status != 0)
            return false;
          auto img = load_png(read_file(shot));
          why = img ? pattern_mismatch(*img, 0, 0, w_, h_) : "no screen image";
          return why.empty();
        },
        std::chrono::seconds(20));
    std::error_code ec;
    fs::remove(shot, ec);
    EXPECT_TRUE(shown_) << "the screen does not show the pattern window: " << why;
  }
  bool shown() const { return shown_; }
  // Where the pixels of `img` at (at_x, at_y) first differ from the whole window's.
  std::string mismatch(const imaging::Image& img, int at_x, int at_y) const {
    return pattern_mismatch(img, at_x, at_y, w_, h_);
  }
  int x = -1, y = -1;

 private:
  int w_, h_;
  Process process_;
  bool shown_ = false;
};

TEST_F(Road, SettingsUpdateFromOnePageReachesAnotherAndTheFile) {
  std::string le;
  ASSERT_TRUE(eval_overlay("(window.__got = null, window.lumivane.listen('settings-changed', e => { window.__got = e.payload ?? e; })).then(() => true)", &le)) << le;
  set_setting("gif_fps", "20");
  std::string e;
  ASSERT_TRUE(wait_until([&] { return eval_overlay("window.__got && window.__got.gif_fps", &e) == "20"; },
                         std::chrono::seconds(5)))
      << e;
  std::string file = read_file(home_.root() / ".config/Lumivane/settings.json");
  EXPECT_NE(file.find("\"gif_fps\": 20"), std::string::npos) << file;
  // A value out of the settings' type is refused and the file keeps the last good value.
  auto bad = eval_main("window.lumivane.invoke('update_settings', {newSettings: {gif_fps: 'x'}}).then(() => 'ok', e => String(e))");
  ASSERT_TRUE(bad);
  EXPECT_NE(*bad, "\"ok\"");
  EXPECT_NE(read_file(home_.root() / ".config/Lumivane/settings.json").find("\"gif_fps\": 20"), std::string::npos);
}

// The region's pixels, taken from inside a window of a known pattern: the file and the
// clipboard's image hold exactly them.
TEST_F(Road, InstantSaveOfARegionWritesTheFileAndPutsItOnTheClipboard) {
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  PatternWindow pattern("lv-region-pattern", 120, 140, 200, 150);
  ASSERT_TRUE(pattern.shown());
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: " + std::to_string(pattern.x + 10) + ", y: " +
                            std::to_string(pattern.y + 20) + ", width: 50, height: 40}).then(() => 'ok')",
                        &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  std::vector<fs::path> files;
  for (auto& f : fs::directory_iterator(folder)) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(Lumivane-\d{8}-\d{6}\.png)")))
      << files[0];
  // The pattern from its (10, 20) on, so the region begins 10 and 20 pixels into the window.
  auto expect_region = [&](const std::optional<imaging::Image>& img, const char* what) {
    ASSERT_TRUE(img) << what << " is no PNG";
    ASSERT_EQ(img->width, 50) << what;
    ASSERT_EQ(img->height, 40) << what;
    for (int j = 0; j < 40; ++j)
      for (int i = 0; i < 50; ++i) {
        const auto want = pattern_at(10 + i, 20 + j);
        const std::uint8_t* got = img->pixel(i, j);
        ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
            << what << ": pixel " << i << "," << j << " is " << int(got[0]) << "," << int(got[1]) << "," << int(got[2]);
      }
  };
  expect_region(load_png(read_file(files[0])), "the file");
  auto targets = run_command("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.out.find("text/uri-list"), std::string::npos) << targets.out;
  EXPECT_NE(targets.out.find("image/png"), std::string::npos) << targets.out;
  expect_region(load_png(run_command("xclip -selection clipboard -t image/png -o").out), "the clipboard's image/png");
  // The "save" toast shows the file's name, then closes itself.
  std::optional<std::string> toast;
  ASSERT_TRUE(wait_until(
      [&] {
        toast = drive(port_, "mode=toast", "document.body.innerText");
        return toast && toast->find(files[0].filename().string()) != std::string::npos;
      },
      std::chrono::seconds(10)))
      << toast.value_or("(no toast)");
  // The whole name shows inside the toast's text, none of it cut off.
  const std::string name = files[0].filename().string();
  auto shown = drive(port_, "mode=toast",
                     "(() => { const t = document.querySelector('.toast-text'), w = document.createTreeWalker(t, NodeFilter.SHOW_TEXT); "
                     "for (let n; (n = w.nextNode());) { const at = n.data.indexOf('" +
                         name +
                         "'); if (at < 0) continue; "
                         "const r = document.createRange(); r.setStart(n, at); r.setEnd(n, at + " +
                         std::to_string(name.size()) +
                         "); "
                         "const b = r.getBoundingClientRect(); let clip = t.getBoundingClientRect(); "
                         "for (let e = n.parentElement; e && e !== t.parentElement; e = e.parentElement) { "
                         "if (getComputedStyle(e).overflow === 'visible') continue; "
                         "if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1) return 'cut'; "
                         "const c = e.getBoundingClientRect(); "
                         "clip = {left: Math.max(clip.left, c.left), right: Math.min(clip.right, c.right), "
                         "top: Math.max(clip.top, c.top), bottom: Math.min(clip.bottom, c.bottom)}; } "
                         "return b.left >= clip.left - 0.5 && b.right <= clip.right + 0.5 && b.top >= clip.top - 0.5 && "
                         "b.bottom <= clip.bottom + 0.5 ? 'whole' : "
                         "[b.left, b.right, b.top, b.bottom, clip.left, clip.right, clip.top, clip.bottom].map(Math.round).join(' '); } "
                         "return 'not found'; })()");
  EXPECT_EQ(shown.value_or("(no toast)"), "\"whole\"");
  EXPECT_TRUE(wait_until([&] { return !drive(port_, "mode=toast", "1").has_value(); }, std::chrono::seconds(10)));
  // The guard is free again: a second selection can start.
  start_region_selection();
}

// Quitting from the tray hands the clipboard over to the clipboard manager, which keeps
// only what is handed over: what the program put there is still pasted once it has ended.
class ClipboardHandOff : public Road {
 protected:
  void before_start() override {
    manager_ = std::make_unique<Process>(std::vector<std::string>{LV_CLIPBOARD_MANAGER, record_.string()});
    ASSERT_TRUE(wait_until([&] { return fs::exists(record_); }, std::chrono::seconds(10)))
        << "the clipboard manager did not start";
  }
  // Quits by the tray's item; the targets the manager was handed.
  std::string quit_and_read_what_was_kept() {
    EXPECT_TRUE(wait_until([&] { return tray_menu_layout().find("'Quit'") != std::string::npos; },
                           std::chrono::seconds(20)))
        << "no Quit in the tray menu";
    click_tray_item("Quit");
    EXPECT_TRUE(app_->wait(std::chrono::seconds(30))) << "the program did not end";
    std::string kept;
    wait_until([&] { return !(kept = read_file(record_)).empty(); }, std::chrono::seconds(10));
    return kept;
  }
  fs::path record_ = fs::temp_directory_path() / ("lv-kept-" + std::to_string(::getpid()) + ".txt");
  std::unique_ptr<Process> manager_;

  void TearDown() override {
    manager_.reset();
    std::error_code ec;
    fs::remove(record_, ec);
  }
};

TEST_F(ClipboardHandOff, CopiedTextOutlivesTheProgram) {
  const std::string text = "Kept after quitting · 종료 후에도";
  std::string e;
  ASSERT_EQ(eval_main("window.lumivane.invoke('copy_text_to_clipboard', {text: '" + text + "'}).then(() => 'ok')", &e)
                .value_or(e),
            "\"ok\"");
  ASSERT_TRUE(wait_until([&] { return run_command("xclip -selection clipboard -o").out == text; },
                         std::chrono::seconds(10)));
  const std::string kept = quit_and_read_what_was_kept();
  EXPECT_NE(kept.find("UTF8_STRING"), std::string::npos) << kept;
  EXPECT_EQ(run_command("xclip -selection clipboard -o").out, text);
}

TEST_F(ClipboardHandOff, CapturedImageOutlivesTheProgramWithoutItsBmpForm) {
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  PatternWindow pattern("lv-handoff-pattern", 120, 140, 200, 150);
  ASSERT_TRUE(pattern.shown());
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: " + std::to_string(pattern.x) + ", y: " +
                            std::to_string(pattern.y) + ", width: 200, height: 150}).then(() => 'ok')",
                        &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  ASSERT_TRUE(wait_until(
      [&] {
        return run_command("xclip -selection clipboard -t TARGETS -o").out.find("image/bmp") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << "the capture is not on the clipboard";
  const std::string kept = quit_and_read_what_was_kept();
  EXPECT_NE(kept.find("image/png "), std::string::npos) << kept;
  EXPECT_EQ(kept.find("image/bmp"), std::string::npos) << kept;
  auto img = load_png(run_command("xclip -selection clipboard -t image/png -o").out);
  ASSERT_TRUE(img) << "no image/png on the clipboard after the program ended";
  EXPECT_EQ(pattern.mismatch(*img, 0, 0), "");
}

TEST_F(Road, HybridModeOpensTheEditorWithTheRegion) {
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 300, height: 200}).then(() => 'ok')", &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  std::optional<std::string> info;
  ASSERT_TRUE(wait_until(
      [&] {
        info = drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width + 'x' + i.height)", &e);
        return info.has_value();
      },
      std::chrono::seconds(15)))
      << e;
  EXPECT_EQ(*info, "\"300x200\"");
  // Capturing again while the editor is open is refused.
  auto busy = eval_main("window.lumivane.invoke('capture_full_screen', {monitorIndex: 0}).then(() => 'ok', e => String(e))");
  EXPECT_EQ(busy.value_or(""), "\"E_CAPTURE_BUSY\"");
  // So is a second confirmation from the overlay (a doubled release): the open editor keeps
  // its session and stays the only one.
  auto again = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 100, height: 50}).then(() => 'ok', e => String(e))");
  EXPECT_EQ(again.value_or(""), "\"E_CAPTURE_BUSY\"");
  EXPECT_EQ(windows_named("^(캡처 편집|Capture editor)$").size(), 1u);
  EXPECT_EQ(drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width + 'x' + i.height)"),
            "\"300x200\"");
  // The editor's cancel ends the session and closes its window (the call's answer has no
  // page left to reach), so the next capture may start.
  ASSERT_TRUE(drive_leaving(port_, "mode=editor", "window.lumivane.invoke('cancel_editor')", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return !drive(port_, "mode=editor", "1").has_value(); }, std::chrono::seconds(5)));
  start_region_selection();
}

// Two monitors side by side, of different widths, made from the one Xvfb screen; the layout
// is put back after.
class TwoMonitors : public Road {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    if (run_command("command -v xrandr").status != 0) GTEST_SKIP() << "no xrandr";
    run_command("xrandr --setmonitor LV-A 1200/318x1080/286+0+0 screen 2>&1");
    run_command("xrandr --setmonitor LV-B 720/191x1080/286+1200+0 none 2>&1");
    Road::SetUp();
  }
  void TearDown() override {
    run_command("xrandr --delmonitor LV-B 2>&1; xrandr --delmonitor LV-A 2>&1");
  }
};

// A monitor index past the last is the last monitor, the narrow one on the right: its
// picture holds the pattern window shown there where it lies on that monitor, and the
// picture of all monitors holds it where it lies on the screen.
TEST_F(TwoMonitors, MonitorCaptureIsClampedAndAllMonitorsIsTheirUnion) {
  auto list = eval_main("window.lumivane.invoke('list_monitors')");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list,
            "[{\"index\":0,\"width\":1200,\"height\":1080,\"x\":0,\"y\":0,\"is_primary\":true},"
            "{\"index\":1,\"width\":720,\"height\":1080,\"x\":1200,\"y\":0,\"is_primary\":false}]");
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  PatternWindow pattern("lv-monitor-pattern", 1400, 300, 240, 160);
  ASSERT_TRUE(pattern.shown());
  ASSERT_GE(pattern.x, 1200) << "the pattern window is not on the right monitor";
  std::string e;
  ASSERT_EQ(eval_main("window.lumivane.invoke('capture_full_screen', {monitorIndex: 3}).then(() => 'ok')", &e)
                .value_or(e),
            "\"ok\"");
  ASSERT_EQ(eval_main("window.lumivane.invoke('capture_virtual_screen').then(() => 'ok')", &e).value_or(e),
            "\"ok\"");
  std::map<std::string, imaging::Image> by_size;
  for (auto& f : fs::directory_iterator(folder)) {
    auto img = load_png(read_file(f.path()));
    ASSERT_TRUE(img) << f.path();
    by_size[std::to_string(img->width) + "x" + std::to_string(img->height)] = std::move(*img);
  }
  ASSERT_EQ(by_size.size(), 2u);
  ASSERT_TRUE(by_size.count("720x1080")) << "no picture of the right monitor alone";
  ASSERT_TRUE(by_size.count("1920x1080")) << "no picture of both monitors";
  EXPECT_EQ(pattern.mismatch(by_size["720x1080"], pattern.x - 1200, pattern.y), "");
  EXPECT_EQ(pattern.mismatch(by_size["1920x1080"], pattern.x, pattern.y), "");
}

}  // namespace
}  // namespace lv::test
