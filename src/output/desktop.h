#pragma once
// Our own windows as toasts and the flash reach them, from the program's context. The
// context is kept with the run's states when the area's commands are bound, so a toast
// asked for from any thread finds it.
#include <functional>
#include <memory>
#include <optional>

#include "context/app_context.h"

namespace lv::output {

struct OutputDesktop {
  explicit OutputDesktop(AppContext& c) : ctx(c) {}
  AppContext& ctx;
  // A test's stand-ins, set before the toasts and flashes that read them: the primary
  // monitor (empty: the context's display) and whether transparent windows are see-through
  // (empty: asked of the screen), see output/screen.h.
  std::function<std::optional<platform::Monitor>()> monitor_source;
  std::function<bool()> compositing_source;
};

// Keeps `ctx` (which outlives the area) in its states for the area's use; the first one
// given stays.
void give_output_context(AppContext& ctx);
// Our own windows of the context given, or null while the area was never given one.
std::shared_ptr<platform::WindowService> output_windows();

}  // namespace lv::output
