#pragma once
// The program's platform on a Linux X11 desktop: every facility's real implementation.
// Made once at start, after the toolkit is up and the web-view runtime (our own windows)
// exists; no facility connects to anything before its first use. `scale` is the window scale
// that runtime publishes.
#include <memory>

#include "platform/platform.h"

namespace lv::platform {

Platform make_linux_platform(std::shared_ptr<WindowService> own, std::shared_ptr<ScaleSource> scale);

}  // namespace lv::platform
