#pragma once
// A test context whose monitors, screen copies, window list and element finder are the real
// X11 and AT-SPI ones (one of each for the whole program, as in a run); everything else is
// the fakes'. For tests under an X server; link the snapshot area's platform.
#include "platform/snapshot_services.h"
#include "support/test_context.h"

namespace lv::test {

struct RealDesktop {
  // No web view publishes a window scale here: the monitors' is GDK_SCALE's, else 1.
  std::shared_ptr<platform::DisplayInfo> display =
      platform::make_xcb_display_info(std::make_shared<platform::WindowScale>());
  std::shared_ptr<platform::ScreenCopier> copier = platform::make_xcb_screen_copier();
  std::shared_ptr<platform::WindowDirectory> others = platform::make_xcb_window_directory();
  std::shared_ptr<platform::ElementFinder> elements = platform::make_atspi_element_finder();
};

inline RealDesktop& real_desktop() {
  static RealDesktop d;
  return d;
}

struct RealDesktopContext : TestContext {
  RealDesktopContext() {
    auto& real = real_desktop();
    ctx.platform.screen.display = platform::Need<platform::DisplayInfo>(real.display);
    ctx.platform.screen.copier = platform::Need<platform::ScreenCopier>(real.copier);
    ctx.platform.windows.others = platform::Need<platform::WindowDirectory>(real.others);
    ctx.platform.windows.elements = platform::Need<platform::ElementFinder>(real.elements);
  }
};

}  // namespace lv::test
