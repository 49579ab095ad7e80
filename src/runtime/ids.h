#pragma once
// Identities of windows and web views: unique for the life of the process, from any thread.
#include <compare>
#include <cstdint>

namespace lv::runtime {

struct WindowId {
  std::uint32_t value = 0;
  bool operator==(const WindowId&) const = default;
  auto operator<=>(const WindowId&) const = default;
};
struct WebviewId {
  std::uint32_t value = 0;
  bool operator==(const WebviewId&) const = default;
  auto operator<=>(const WebviewId&) const = default;
};

WindowId next_window_id();
WebviewId next_webview_id();

}  // namespace lv::runtime
