#include "platform/display.h"

#include <charconv>
#include <cmath>

namespace lv::platform {

std::optional<std::size_t> primary_monitor_index(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].contains(0, 0)) return i;
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].primary_hint) return i;
  return 0;
}

std::string shortest_double(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

OverlayGeometry overlay_virtual_geometry(const Result<std::vector<Monitor>>& monitors, std::string* warning) {
  if (!monitors.ok() || monitors->empty()) return {0, 0, 1920, 1080};
  auto p = primary_monitor_index(*monitors);
  double s = p ? (*monitors)[*p].scale : 1.0;
  if (!std::isfinite(s) || !(s > 0)) s = 1.0;
  const auto u = monitors_union(*monitors);
  OverlayGeometry g{double(u.left) / s, double(u.top) / s, double(u.right - u.left) / s,
                    double(u.bottom - u.top) / s};
  auto sane = [](double v) { return v >= 1 && v <= 32767; };
  if (std::isfinite(g.x) && std::isfinite(g.y) && sane(g.width) && sane(g.height)) return g;
  if (warning)
    *warning = "[overlay] 비정상 가상화면 크기(" + shortest_double(g.width) + "×" + shortest_double(g.height) +
               ") 감지 — primary 모니터로 폴백";
  const auto& m = (*monitors)[*p];
  return {m.x / s, m.y / s, std::max(1.0, m.width / s), std::max(1.0, m.height / s)};
}

}  // namespace lv::platform
