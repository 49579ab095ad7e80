#pragma once
// Real GTK windows and web views for desktop tests: the test thread runs the GTK main loop
// while the test body runs on a worker, as the program's command tasks do.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/temp_home.h"
#include "webview/webkit_windows.h"

typedef struct _XDisplay Display;

namespace lv::webview::test {

// The process's window service (created once, with a throw-away HOME); null without DISPLAY.
std::shared_ptr<WebKitWindows> desktop();
// Runs `body` on a worker thread while this (main) thread runs the GTK loop.
void run_with_loop(const std::function<void()>& body);
// Waits until the window's page has loaded the entry page and its bridge.
bool wait_for_page(WebKitWindows& w, const std::string& label);
const std::filesystem::path& desktop_home();
// A round trip to the window manager: it handles its events in order, so once it has set the
// frame extents asked for now, it has handled every request sent before (placing and framing
// windows among them). False when it never answers.
bool window_manager_answered(Display* d);

#define LV_REQUIRE_DISPLAY()                                           \
  do {                                                                 \
    if (!::lv::webview::test::desktop()) GTEST_SKIP() << "no DISPLAY"; \
  } while (0)

}  // namespace lv::webview::test
