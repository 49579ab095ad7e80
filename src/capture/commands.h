#pragma once
#include <memory>

#include "capture/capture.h"

namespace lv::capture {
// Binds the capture session commands to the command table and declares the capture guard
// and editor states for its state parameters.
void bind_commands(std::shared_ptr<CaptureCommands> commands);
}  // namespace lv::capture
