/*
 * Starts a WebKit page and evaluates scripts in it through the inspector port, then separately
 * queries the X root window and session bus; both tests skip without a display.
 */
#include <gtest/gtest.h>

#include "support/desktop.h"

namespace lv::test {
namespace {

TEST(DesktopHarness, DrivesAWebKitPageThroughTheInspector) {
  if (!have_display()) GTEST_SKIP() << "no display";
  int port = free_port();
  Process page({LV_HARNESS_PAGE},
               {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)},
                {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  std::optional<std::string> v;
  std::string err;
  // The page needs time to start listening, so early failures are retried.
  ASSERT_TRUE(wait_until([&] { return (v = drive(port, "mode=harness", "window.answer + 1", &err)).has_value(); },
                         std::chrono::seconds(20)))
      << err;
  EXPECT_EQ(*v, "43");
  // The promise is awaited, and a string result keeps its JSON quotes, unlike the bare 43.
  EXPECT_EQ(drive(port, "mode=harness", "window.later()").value_or("?"), "\"done\"");
  EXPECT_FALSE(drive(port, "mode=none", "1").has_value());
  EXPECT_FALSE(drive(port, "mode=harness", "missing.name").has_value());
}

TEST(DesktopHarness, SessionOffersWindowManagerBusAndTrayWatcher) {
  if (!have_display()) GTEST_SKIP() << "no display";
  EXPECT_EQ(run_command("xprop -root _NET_SUPPORTING_WM_CHECK").status, 0);
  // xprop also exits with 0 when the property is missing, so the output must name a window.
  EXPECT_NE(run_command("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id"),
            std::string::npos);
  auto names = run_command(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.ListNames");
  EXPECT_NE(names.out.find("org.kde.StatusNotifierWatcher"), std::string::npos) << names.out;
}

}  // namespace
}  // namespace lv::test
