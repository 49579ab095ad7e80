#include "output/screen.h"

#include <mutex>

#include "platform/compositing.h"

namespace lv::output {

namespace {

constexpr auto kCompositingWait = std::chrono::seconds(2);

std::mutex g_m;
MonitorSource g_monitors;
std::function<bool()> g_compositing;

}  // namespace

std::optional<platform::Monitor> primary_of(platform::DisplayInfo& display) {
  auto r = display.monitors();
  if (!r.ok()) return std::nullopt;
  auto idx = platform::primary_monitor_index(*r);
  if (!idx) return std::nullopt;
  return (*r)[*idx];
}

void set_monitor_source(MonitorSource source) {
  std::lock_guard<std::mutex> l(g_m);
  g_monitors = std::move(source);
}

std::optional<platform::Monitor> primary_monitor() {
  MonitorSource s;
  {
    std::lock_guard<std::mutex> l(g_m);
    s = g_monitors;
  }
  return s ? s() : std::nullopt;
}

void set_compositing_source(std::function<bool()> source) {
  std::lock_guard<std::mutex> l(g_m);
  g_compositing = std::move(source);
}

bool compositing() {
  std::function<bool()> s;
  {
    std::lock_guard<std::mutex> l(g_m);
    s = g_compositing;
  }
  if (s) return s();
  return platform::screen_composited(kCompositingWait).value_or(true);
}

}  // namespace lv::output
