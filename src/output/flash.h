#pragma once
// The capture flash: a click-through window over the whole primary monitor showing the
// flash page for 280 ms, gone 300 ms later. Lines go to standard error.
#include <chrono>
#include <optional>

#include "output/toast.h"

namespace lv::output {

inline constexpr const char* kFlashLabel = "capture_flash";
inline constexpr auto kFlashShown = std::chrono::milliseconds(280);
inline constexpr auto kFlashLinger = std::chrono::milliseconds(300);

// The flash's logical rectangle: the monitor's full rectangle divided by its scale;
// nullopt without a monitor or with a scale not above 0.
std::optional<RectD> flash_rect(const std::optional<platform::Monitor>& primary);

// Starts the flash and returns at once. Does nothing while a flash exists, without a
// primary monitor, or without a compositing manager (a transparent full-screen window would
// then cover the screen opaquely).
void show_capture_flash();

}  // namespace lv::output
