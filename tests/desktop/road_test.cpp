// The real program under the desktop session: pages drive it through window.lumivane, and
// its outputs (settings file, saved captures, clipboard, windows) are checked.
#include <gtest/gtest.h>

#include <regex>

#include "desktop/road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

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

TEST_F(Road, InstantSaveOfARegionWritesTheFileAndPutsItOnTheClipboard) {
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 10, y: 20, width: 50, height: 40}).then(() => 'ok')", &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  std::vector<fs::path> files;
  for (auto& f : fs::directory_iterator(folder)) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(Lumivane-\d{8}-\d{6}\.png)")))
      << files[0];
  auto size = run_command("identify -format '%wx%h' " + files[0].string());
  EXPECT_EQ(size.out, "50x40");
  auto targets = run_command("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.out.find("text/uri-list"), std::string::npos) << targets.out;
  EXPECT_NE(targets.out.find("image/png"), std::string::npos) << targets.out;
  // The "save" toast shows the file's name, then closes itself.
  std::optional<std::string> toast;
  ASSERT_TRUE(wait_until([&] {
    toast = drive(port_, "mode=toast", "document.body.innerText");
    return toast && toast->find(files[0].filename().string()) != std::string::npos;
  }, std::chrono::seconds(10))) << toast.value_or("(no toast)");
  EXPECT_TRUE(wait_until([&] { return !drive(port_, "mode=toast", "1").has_value(); }, std::chrono::seconds(10)));
  // The guard is free again: a second selection can start.
  start_region_selection();
}

TEST_F(Road, HybridModeOpensTheEditorWithTheRegion) {
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 300, height: 200}).then(() => 'ok')", &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  std::optional<std::string> info;
  ASSERT_TRUE(wait_until([&] {
    info = drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width + 'x' + i.height)", &e);
    return info.has_value();
  }, std::chrono::seconds(15))) << e;
  EXPECT_EQ(*info, "\"300x200\"");
  // Capturing again while the editor is open is refused.
  auto busy = eval_main("window.lumivane.invoke('capture_full_screen', {monitorIndex: 0}).then(() => 'ok', e => String(e))");
  EXPECT_EQ(busy.value_or(""), "\"E_CAPTURE_BUSY\"");
  // The editor's cancel ends the session and closes its window (the call's answer has no
  // page left to reach), so the next capture may start.
  ASSERT_TRUE(drive_leaving(port_, "mode=editor", "window.lumivane.invoke('cancel_editor')", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return !drive(port_, "mode=editor", "1").has_value(); }, std::chrono::seconds(5)));
  start_region_selection();
}

// Two monitors side by side, made from the one Xvfb screen; the layout is put back after.
class TwoMonitors : public Road {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    if (run_command("command -v xrandr").status != 0) GTEST_SKIP() << "no xrandr";
    run_command("xrandr --setmonitor LV-A 960/254x1080/286+0+0 screen 2>&1");
    run_command("xrandr --setmonitor LV-B 960/254x1080/286+960+0 none 2>&1");
    Road::SetUp();
  }
  void TearDown() override {
    run_command("xrandr --delmonitor LV-B 2>&1; xrandr --delmonitor LV-A 2>&1");
  }
};

TEST_F(TwoMonitors, MonitorCaptureIsClampedAndAllMonitorsIsTheirUnion) {
  auto list = eval_main("window.lumivane.invoke('list_monitors')");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list,
            "[{\"index\":0,\"width\":960,\"height\":1080,\"x\":0,\"y\":0,\"is_primary\":true},"
            "{\"index\":1,\"width\":960,\"height\":1080,\"x\":960,\"y\":0,\"is_primary\":false}]");
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  std::string e;
  ASSERT_EQ(eval_main("window.lumivane.invoke('capture_full_screen', {monitorIndex: 3}).then(() => 'ok')", &e)
                .value_or(e),
            "\"ok\"");
  ASSERT_EQ(eval_main("window.lumivane.invoke('capture_virtual_screen').then(() => 'ok')", &e).value_or(e),
            "\"ok\"");
  std::vector<std::string> sizes;
  for (auto& f : fs::directory_iterator(folder))
    sizes.push_back(run_command("identify -format '%wx%h' " + f.path().string()).out);
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::string>{"1920x1080", "960x1080"}));
}

}  // namespace
}  // namespace lv::test
