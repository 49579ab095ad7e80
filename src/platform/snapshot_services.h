#pragma once
// The real (X11/AT-SPI) forms of the snapshot area's platform services, which the Linux
// platform is made of (tests use platform/fake/fake_snapshot.h).
#include <memory>

#include "platform/display.h"
#include "platform/elements.h"
#include "platform/facilities.h"
#include "platform/need.h"
#include "platform/screen_copy.h"
#include "platform/window_list.h"

namespace lv::platform {

// Every monitor is given the window scale `scale` reads.
std::shared_ptr<DisplayInfo> make_xcb_display_info(Need<ScaleSource> scale);
std::shared_ptr<ScreenCopier> make_xcb_screen_copier();
std::shared_ptr<WindowDirectory> make_xcb_window_directory();
std::shared_ptr<ElementFinder> make_atspi_element_finder();

}  // namespace lv::platform
