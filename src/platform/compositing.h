#pragma once
// Whether a compositing manager runs, so transparent windows are see-through.
#include <chrono>
#include <optional>

namespace lv::platform {

// Asks the main thread, waiting at most `timeout`; nullopt without a display or an answer.
std::optional<bool> screen_composited(std::chrono::milliseconds timeout);

}  // namespace lv::platform
