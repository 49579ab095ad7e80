#pragma once
// The snapshot area's platform services. The real (X11/AT-SPI) ones are created on first
// use; tests install fakes (platform/fake/fake_snapshot.h) before using the area.
#include <memory>

#include "platform/display.h"
#include "platform/elements.h"
#include "platform/screen_copy.h"
#include "platform/window_list.h"

namespace lv::platform {

std::shared_ptr<DisplayInfo> display_info();
std::shared_ptr<ScreenCopier> screen_copier();
std::shared_ptr<WindowDirectory> window_directory();
std::shared_ptr<ElementFinder> element_finder();

// Installs a service (null restores the real one on next use).
void set_display_info(std::shared_ptr<DisplayInfo> s);
void set_screen_copier(std::shared_ptr<ScreenCopier> s);
void set_window_directory(std::shared_ptr<WindowDirectory> s);
void set_element_finder(std::shared_ptr<ElementFinder> s);

}  // namespace lv::platform
