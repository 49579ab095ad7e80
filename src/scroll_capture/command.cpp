#include "scroll_capture/command.h"

#include <cmath>
#include <filesystem>
#include <fmt/format.h>

#include "core/log.h"
#include "settings/commands.h"

namespace lv::scroll {
namespace {

auto& L() {
  static auto& l = lv::log::target("screen_capture_lib::scroll_capture::capture");
  return l;
}

std::int64_t round_clamp(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r < double(INT32_MIN)) return INT32_MIN;
  if (r > double(INT32_MAX)) return INT32_MAX;
  return std::int64_t(r);
}

std::string shifts_text(const std::vector<std::uint32_t>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
  return out + "]";
}

// What the abnormal end of a blocking task says.
std::string panic_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return std::string("task panicked: ") + x.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace

double usable_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

std::optional<FrameRect> convert_region(const commands::ScrollRegion& r, std::int32_t vx, std::int32_t vy,
                                        double scale, const std::optional<platform::PixelRect>& bounds) {
  if (!bounds) return std::nullopt;
  double s = usable_scale(scale);
  std::int64_t w = round_clamp(r.w * s), h = round_clamp(r.h * s);
  if (w < 16 || h < 16) return std::nullopt;
  std::int64_t x = round_clamp(vx + r.x * s) - bounds->left;
  std::int64_t y = round_clamp(vy + r.y * s) - bounds->top;
  return FrameRect{std::uint32_t(std::max<std::int64_t>(0, x)), std::uint32_t(std::max<std::int64_t>(0, y)),
                   std::uint32_t(w), std::uint32_t(h)};
}

PanelPlace progress_panel_place(const platform::MonitorsResult& monitors, std::int32_t cx, std::int32_t cy,
                                double scale) {
  double s = usable_scale(scale);
  const platform::Monitor* chosen = nullptr;
  if (monitors.ok())
    for (const auto& m : monitors.monitors)
      if (m.contains(cx, cy)) {
        chosen = &m;
        break;
      }
  if (!chosen) {
    if (auto i = platform::primary_monitor_index(monitors.monitors)) chosen = &monitors.monitors[*i];
  }
  if (!chosen) return {};
  return {chosen->x / s + (chosen->width / s - 250) * 0.5, chosen->y / s + 22};
}

std::optional<std::string> start_scroll_capture(ScrollServices& sv, CaptureInProgress& guard, std::int64_t hwnd,
                                                const std::optional<commands::ScrollRegion>& region,
                                                std::optional<bool> auto_trim_arg) {
  if (sv.video_capture_busy && sv.video_capture_busy()) return std::string("E_VIDEO_BUSY");
  if (!guard.try_take()) return std::string("E_CAPTURE_BUSY");
  bool released = false;
  auto release = [&] {
    if (released) return;
    released = true;
    guard.release();
    sv.close_progress();
  };
  CaptureOutcome outcome;
  std::exception_ptr failed;
  try {
    std::optional<FrameRect> frame_region;
    if (region) {
      auto [vx, vy] = sv.virtual_origin();
      frame_region = convert_region(*region, vx, vy, sv.primary_scale(), sv.window_bounds(hwnd));
    }
    bool trim = auto_trim_arg.value_or(true);
    sv.block_on([&] { outcome = sv.run_capture(hwnd, frame_region, trim, [&sv, hwnd] { sv.show_progress(hwnd); }); });
  } catch (...) {
    failed = std::current_exception();
  }
  // The flag is free again while the result is saved.
  release();
  if (failed) return "spawn_blocking: " + panic_text(failed);
  if (auto* code = std::get_if<std::string>(&outcome)) {
    L().warn("[scroll] 캡처 실패: {}", *code);
    sv.out.show_toast("error", *code);
    return *code;
  }
  auto& res = std::get<StitchResult>(outcome);
  L().info("[scroll] verdict: {} frames → {}x{}, median_conf={:.2f}, reject_ratio={:.2f}, shifts={}",
           res.shifts.size() + 1, res.image.width, res.image.height, res.median_conf, res.reject_ratio,
           shifts_text(res.shifts));
  if (res.reject_ratio > 0.5)
    L().warn("[scroll] 부적합 가능성 높음(reject_ratio={:.2f}) — 결과 품질 낮을 수 있음", res.reject_ratio);
  double s = usable_scale(sv.primary_scale());
  std::filesystem::path folder = sv.out.save_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  std::optional<Result<capture::SavedPng>> saved;
  try {
    sv.block_on([&] { saved.emplace(sv.out.save_png_unique(res.image, folder)); });
  } catch (...) {
    return "save spawn_blocking: " + panic_text(std::current_exception());
  }
  if (!saved || !saved->ok()) {
    sv.out.show_toast("error", "");
    return "save_png: " + (saved ? saved->error() : std::string("no result"));
  }
  std::string path = saved->value().path;
  if (auto st = sv.out.copy_image_file_to_clipboard(path, true); !st)
    L().warn("[scroll] clipboard 실패(저장은 정상): {}", st.error());
  settings::play_capture_sound();
  auto toast = sv.out.show_toast;
  // A join the overlap did not confirm may have lost or repeated content: the toast says so.
  std::string kind = res.unverified > 0 ? "save_unverified" : "save";
  sv.spawn([toast, kind, path] { toast(kind, path); });
  auto index = sv.out.index_capture;
  std::string uuid = sv.new_uuid();
  auto w = std::uint32_t(res.image.width), h = std::uint32_t(res.image.height);
  // The library gets the bytes just written and the pixels, so the entry has its thumbnail
  // as soon as it is filed.
  auto png = std::make_shared<std::vector<std::uint8_t>>(std::move(saved->value().png));
  auto picture = std::make_shared<const imaging::Image>(std::move(res.image));
  sv.spawn_blocking([index, uuid, path, w, h, s, png, picture] {
    std::error_code e;
    auto canon = std::filesystem::canonical(path, e);
    capture::IndexRequest r;
    r.uuid = uuid;
    if (png->empty())
      r.copy_from = e ? path : canon.string();
    else
      r.bytes = std::move(*png);
    r.picture = picture;
    r.media_type = "image";
    r.capture_kind = "scroll";
    r.width = w;
    r.height = h;
    r.scale_factor = s;
    index(std::move(r));
  });
  L().info("[scroll] saved {}x{} → {}", w, h, path);
  return std::nullopt;
}

}  // namespace lv::scroll
