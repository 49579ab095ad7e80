/*
 * Stands in for the services the shell runs on, so that its flows can be driven on the test
 * thread. The fakes answer from public fields that a test sets and record what they were asked to
 * do. ShellTest hands them to install_services with spawn and post_main running their job at once,
 * so the effects are there when the tested call returns. Registry, shortcut table and log sinks
 * outlive a single test, so SetUp prepares them and TearDown undoes it.
 */
#pragma once
// Fakes of the shell's ports and a fixture that installs them with the platform fakes.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "app/ports.h"
#include "app/services.h"
#include "app/shortcuts.h"
#include "core/log.h"
#include "core/state_registry.h"
#include "platform/fake/fake_autostart.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_windows.h"

namespace lv::app::test {

// Keeps three things apart: file is what a load reads, state is the registered copy in memory, and
// saved holds each successful write in order.
class FakeSettings : public SettingsPort {
 public:
  ShellSettings file = default_shell_settings();  // what load() reads
  // Empty until register_state(). Until then current() answers nothing and update() does not run
  // its change.
  std::optional<ShellSettings> state;
  // When set, both kinds of save fail with this text and saved stays as it was.
  std::optional<std::string> fail_save;
  // Counts attempts, failed ones included: one failed and one good save give saves == 2 and
  // saved.size() == 1.
  int saves = 0;
  std::vector<ShellSettings> saved;

  ShellSettings load() override { return file; }
  void register_state(const ShellSettings& s) override {
    // The first registration wins; a later one is ignored and does not overwrite changes made
    // since.
    if (!state) state = s;
  }
  std::optional<ShellSettings> current() override { return state; }
  void update(const std::function<void(ShellSettings&)>& change) override {
    if (state) change(*state);
  }
  // Writes the registered state, so a state must be registered before a save that is to succeed.
  Status save() override {
    ++saves;
    if (fail_save) return err(*fail_save);
    saved.push_back(*state);
    return Status::success();
  }
  // Writes the settings it is given and leaves state alone, so it also works before anything is
  // registered.
  Status save_loaded(const ShellSettings& s) override {
    ++saves;
    if (fail_save) return err(*fail_save);
    saved.push_back(s);
    return Status::success();
  }
};

// Actions append to calls while queries append nothing, so a test can compare the whole list
// without caring how often a flow asked for state.
class FakeFlows : public Flows {
 public:
  // One entry per action in call order, with arguments after a blank, as in "run_full_screen_grab
  // 1".
  std::vector<std::string> calls;
  std::optional<std::string> precapture_error;
  bool selecting = false, frame = false, rec = false, panel_hidden = false;
  Result<std::vector<WindowEntry>> windows = err("no window list");  // as when it cannot be read
  std::optional<std::string> video_window_error;

  Status precapture_screen() override {
    // Recorded before the error is returned, so a failed attempt shows up too.
    calls.push_back("precapture_screen");
    if (precapture_error) return err(*precapture_error);
    return Status::success();
  }
  void activate_region_overlay() override { calls.push_back("activate_region_overlay"); }
  void run_full_screen_grab(std::uint64_t m) override {
    calls.push_back("run_full_screen_grab " + std::to_string(m));
  }
  void run_virtual_screen_grab() override { calls.push_back("run_virtual_screen_grab"); }
  void capture_monitor_during_selection(std::uint64_t m) override {
    calls.push_back("capture_monitor_during_selection " + std::to_string(m));
  }
  void capture_all_monitors_during_selection() override {
    calls.push_back("capture_all_monitors_during_selection");
  }
  void cancel_then_open_window_picker() override { calls.push_back("cancel_then_open_window_picker"); }
  // Only records: no window appears in the fake window list, so tests that need an open picker
  // create it themselves.
  void build_window_picker(const std::string& url, const std::string& title) override {
    calls.push_back("build_window_picker " + url + " " + title);
  }
  // The four numbers are dropped, so tests do not depend on the picker's geometry.
  void build_scroll_picker(double, double, double, double) override {
    calls.push_back("build_scroll_picker");
  }
  Result<std::vector<WindowEntry>> enumerate_windows() override { return windows; }
  void capture_window_from_tray(std::int64_t h) override {
    calls.push_back("capture_window_from_tray " + std::to_string(h));
  }
  void restart_region_selection() override { calls.push_back("restart_region_selection"); }
  void prewarm_uia_worker() override { calls.push_back("prewarm_uia_worker"); }
  void open_archive_window() override { calls.push_back("open_archive_window"); }
  bool region_selecting() override { return selecting; }
  bool frame_active() override { return frame; }
  bool recording() override { return rec; }
  bool recording_panel_hidden() override { return panel_hidden; }
  void stop_recording() override { calls.push_back("stop_recording"); }
  void start_video_region() override { calls.push_back("start_video_region"); }
  void start_video_fullscreen(std::uint64_t m) override {
    calls.push_back("start_video_fullscreen " + std::to_string(m));
  }
  Status start_video_window(std::int64_t h) override {
    calls.push_back("start_video_window " + std::to_string(h));
    if (video_window_error) return err(*video_window_error);
    return Status::success();
  }
  std::uint64_t primary_monitor_index() override { return 0; }
  void stop_video_overlay() override { calls.push_back("stop_video_overlay"); }
  void hand_off_clipboard() override { calls.push_back("hand_off_clipboard"); }
};

class FakeDisplay : public platform::DisplayInfo {
 public:
  // Starts as a successful but empty list, which is not the same as a failed query. Read anew at
  // each call, so a test may change it midway.
  Result<std::vector<platform::Monitor>> result = std::vector<platform::Monitor>{};
  platform::ScreenMetrics metrics;
  Result<std::vector<platform::Monitor>> monitors() override { return result; }
  platform::ScreenMetrics screen_metrics() override { return metrics; }
};

// Installs fakes, a clean state registry and a captured log.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lv::states().clear();
    shortcut_table().clear_for_test();
    log_stream_ = std::make_shared<std::ostringstream>();
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(*log_stream_);
    // Level and text only, with no time, so tests can look for fixed lines such as "[warning]
    // [capture] ...".
    sink_->set_pattern("[%l] %v");
    log::target("screen_capture_lib").sinks().push_back(sink_);
    Services s;
    s.windows = windows;
    s.hotkeys = hotkeys;
    s.tray = tray;
    s.autostart = autostart;
    s.display = display;
    s.settings = settings;
    s.flows = flows;
    // Runs the job on the calling thread before returning; the counter lets a test show that
    // nothing was spawned.
    s.spawn = [this](std::function<void()> f) {
      ++spawned;
      f();
    };
    s.post_main = [](std::function<void()> f) {
      f();
      return true;
    };
    s.sleep_ms = [this](int ms) { slept_ms += ms; };
    // Only notes the code and returns, so code after an exit request still runs in a test.
    s.exit = [this](int code) { exit_code = code; };
    install_services(std::move(s));
  }
  void TearDown() override {
    auto& v = log::target("screen_capture_lib").sinks();
    // The logger outlives the test and the sink writes to this fixture's stream, so the sink has
    // to come off before the stream is destroyed.
    v.erase(std::remove(v.begin(), v.end(), sink_), v.end());
    // Drops the lambdas that captured this fixture before it goes away.
    install_services({});
    lv::states().clear();
    shortcut_table().clear_for_test();
  }
  std::string log_text() {
    log::target("screen_capture_lib").flush();
    return log_stream_->str();
  }
  // Searches everything logged since SetUp for a substring, so it tells neither which call wrote
  // the line nor how often.
  bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }
  void register_settings(const ShellSettings& s = default_shell_settings()) {
    settings->register_state(s);
  }

  // Shared with the installed services, so a change a test makes to a fake takes effect at once.
  std::shared_ptr<platform::fake::FakeWindows> windows = std::make_shared<platform::fake::FakeWindows>();
  std::shared_ptr<platform::fake::FakeHotkeys> hotkeys = std::make_shared<platform::fake::FakeHotkeys>();
  std::shared_ptr<platform::fake::FakeTray> tray = std::make_shared<platform::fake::FakeTray>();
  std::shared_ptr<platform::fake::FakeAutoStart> autostart =
      std::make_shared<platform::fake::FakeAutoStart>();
  std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeFlows> flows = std::make_shared<FakeFlows>();
  int spawned = 0;
  int slept_ms = 0;
  std::optional<int> exit_code;

 private:
  // Declared before sink_, which refers to it: members are destroyed in reverse order, so the sink
  // goes first.
  std::shared_ptr<std::ostringstream> log_stream_;
  spdlog::sink_ptr sink_;
};

// Visible unless told otherwise; a test of hidden windows passes false or hides the window
// afterwards.
inline platform::WindowOptions opts(std::string label, bool visible = true,
                                    std::optional<platform::Rect> bounds = std::nullopt,
                                    std::string url = "/") {
  platform::WindowOptions o;
  o.label = std::move(label);
  o.visible = visible;
  o.bounds = bounds;
  o.url = std::move(url);
  return o;
}

inline platform::Shortcut sc(unsigned mods, char key) { return {mods, key}; }
constexpr unsigned C = platform::kModControl, A = platform::kModAlt, S = platform::kModShift,
                   M = platform::kModSuper;

}  // namespace lv::app::test
