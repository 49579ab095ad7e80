/*
 * Asks GDK whether the default screen is composited, bounded by the caller's time-out; both an
 * empty outer result and a null screen become nullopt.
 */
#include <gdk/gdk.h>

#include "platform/compositing.h"
#include "platform/linux/bounded_call.h"

namespace lv::platform {

std::optional<bool> screen_composited(std::chrono::milliseconds timeout) {
  auto r = detail::call_bounded<std::optional<bool>>(
      []() -> std::optional<bool> {
        GdkScreen* s = gdk_screen_get_default();
        if (!s) return std::nullopt;
        return gdk_screen_is_composited(s) != FALSE;
      },
      timeout);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace lv::platform
