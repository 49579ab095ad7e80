// The icon of a program by its executable, as the desktop shows it: the desktop entry whose
// command runs that executable names an icon, found as a file in the icon theme's fallback
// (hicolor) or the pixmaps folder of the data folders.
#pragma once

#include <optional>
#include <string>

#include "platform/window_list.h"

namespace lv::platform {

// The smallest image of at least 16 px (scaled to 32 px when larger than 256), or none.
std::optional<IconImage> program_icon(const std::string& executable);

}  // namespace lv::platform
