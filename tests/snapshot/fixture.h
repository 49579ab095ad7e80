#pragma once
// Fakes for the snapshot area: display, screen, windows, elements, window service, a
// temporary HOME and fake time (sleeps advance a counter and run the test's page model).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>

#include "core/state_registry.h"
#include "platform/fake/fake_snapshot.h"
#include "platform/fake/fake_windows.h"
#include "platform/windows.h"
#include "snapshot/desktop.h"
#include "snapshot/states.h"
#include "snapshot/timing.h"
#include "support/tasks.h"
#include "support/temp_home.h"
#include "support/test_context.h"
#include "support/monitors.h"

namespace lv::snapshot::test {

// Options of a visible window with that label.
inline platform::WindowOptions visible_window(const std::string& label) {
  platform::WindowOptions o;
  o.label = label;
  o.visible = true;
  return o;
}

class SnapshotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::make_unique<lv::test::TempHome>();
    lv::states().clear();
    register_snapshot_states();
    give_snapshot_context(t.ctx, {});
    one_monitor(1920, 1080, 1.0);
    set_sleeper([this](std::chrono::milliseconds d) {
      now_ms += d.count();
      if (on_sleep) on_sleep();
    });
  }
  void TearDown() override {
    // An activation leaves the snapshot's preview encoding as a task of its own: it ends
    // before the states it writes go.
    EXPECT_TRUE(lv::test::drain_tasks());
    set_sleeper(nullptr);
    lv::states().clear();
  }
  // The links SetUp gave the area (empty ones), for a test to wire before the flows that
  // read them start.
  SnapshotLinks& given_links() { return lv::states().held<SnapshotDesktop>()->links; }
  void one_monitor(int w, int h, double scale) {
    display->set({lv::test::monitor(0, 0, unsigned(w), unsigned(h), scale)}, {0, 0, w, h});
  }

  std::unique_ptr<lv::test::TempHome> home;
  lv::test::TestContext t;
  std::shared_ptr<platform::fake::FakeDisplay> display = t.fakes.display;
  std::shared_ptr<platform::fake::FakeScreen> screen = t.fakes.screen;
  std::shared_ptr<platform::fake::FakeWindowDirectory> windows = t.fakes.directory;
  std::shared_ptr<platform::fake::FakeElementFinder> elements = t.fakes.elements;
  std::shared_ptr<platform::fake::FakeWindows> service = t.fakes.windows;
  long long now_ms = 0;                // fake time
  std::function<void()> on_sleep;      // runs at each fake sleep (the page's side)
};

}  // namespace lv::snapshot::test
