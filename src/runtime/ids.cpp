#include "runtime/ids.h"

#include <atomic>

namespace lv::runtime {

namespace {
std::atomic<std::uint32_t> g_window{0};
std::atomic<std::uint32_t> g_webview{0};
}  // namespace

// Relaxed is enough: only uniqueness matters, not ordering with other memory.
WindowId next_window_id() { return {g_window.fetch_add(1, std::memory_order_relaxed)}; }
WebviewId next_webview_id() { return {g_webview.fetch_add(1, std::memory_order_relaxed)}; }

}  // namespace lv::runtime
