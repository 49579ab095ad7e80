/*
 * Carries one scrolling screenshot from request to saved file. The request must pass the recording
 * check and take the shared capture flag; its region then becomes pixels of the window's frame and
 * the capture runs while the caller waits. The flag is given back and the panel closed before the
 * outcome is looked at, on success and failure alike. Only a stitched image goes on to the export.
 */
#include "scroll_capture/command.h"

#include <cmath>
#include <fmt/format.h>

#include "capture/export.h"
#include "core/log.h"
#include "scroll_capture/log.h"

namespace lv::scroll {
namespace {

// Rounds into the 32-bit range but returns 64 bits, so that a window edge can be subtracted
// without overflow. NaN becomes 0, because converting it to an integer is undefined.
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

std::string scroll_toast_kind(const StitchResult& r) {
  if (r.incomplete) return r.unverified > 0 ? "save_partial_unverified" : "save_partial";
  return r.unverified > 0 ? "save_unverified" : "save";
}

double usable_scale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

// Scales to physical pixels, adds the virtual screen's origin and subtracts the window's corner.
// At scale 1.5 with vx = -1920 and bounds->left = -1800, r.x = 100 gives -1920 + 150 + 1800 = 30.
std::optional<FrameRect> convert_region(const commands::ScrollRegion& r, std::int32_t vx, std::int32_t vy,
                                        double scale, const std::optional<platform::PixelRect>& bounds) {
  if (!bounds) return std::nullopt;
  double s = usable_scale(scale);
  std::int64_t w = round_clamp(r.w * s), h = round_clamp(r.h * s);
  // Zero and negative sizes end here too, so the unsigned casts of w and h cannot wrap.
  if (w < 16 || h < 16) return std::nullopt;
  std::int64_t x = round_clamp(vx + r.x * s) - bounds->left;
  std::int64_t y = round_clamp(vy + r.y * s) - bounds->top;
  return FrameRect{std::uint32_t(std::max<std::int64_t>(0, x)), std::uint32_t(std::max<std::int64_t>(0, y)),
                   std::uint32_t(w), std::uint32_t(h)};
}

PanelPlace progress_panel_place(const Result<std::vector<platform::Monitor>>& monitors, std::int32_t cx,
                                std::int32_t cy, double scale) {
  if (!monitors.ok()) return {};
  double s = usable_scale(scale);
  const platform::Monitor* chosen = nullptr;
  for (const auto& m : *monitors)
    if (m.contains(cx, cy)) {
      chosen = &m;
      break;
    }
  // A centre that lies on no monitor falls back to the primary one; without that either, the
  // default place stands.
  if (!chosen) {
    if (auto i = platform::primary_monitor_index(*monitors)) chosen = &(*monitors)[*i];
  }
  if (!chosen) return {};
  // Centres a width of 250: a monitor at x = 0, 2880 pixels wide at scale 1.5, gives (1920 - 250)
  // * 0.5 = 835.
  return {chosen->x / s + (chosen->width / s - 250) * 0.5, chosen->y / s + 22};
}

Status start_scroll_capture(ScrollServices& sv, CaptureInProgress& guard, std::int64_t hwnd,
                            const std::optional<commands::ScrollRegion>& region, std::optional<bool> auto_trim_arg) {
  // Comes before the flag is taken, so this refusal has nothing to release.
  if (sv.video_capture_busy && sv.video_capture_busy()) return err("E_VIDEO_BUSY");
  if (!guard.try_take()) return err("E_CAPTURE_BUSY");
  bool released = false;
  auto release = [&] {
    if (released) return;
    released = true;
    guard.release();
    sv.close_progress();
  };
  // A placeholder until the task assigns it; after a throw `failed` is tested first and this value
  // is not read.
  CaptureOutcome outcome = StitchResult{};
  std::exception_ptr failed;
  try {
    std::optional<FrameRect> frame_region;
    if (region) {
      auto [vx, vy] = sv.virtual_origin();
      // A dropped region is no error: the capture then gets none, as if the page had sent no
      // region.
      frame_region = convert_region(*region, vx, vy, sv.primary_scale(), sv.window_bounds(hwnd));
    }
    bool trim = auto_trim_arg.value_or(true);
    // Locals can be captured by reference because block_on waits for the task to end.
    sv.block_on([&] { outcome = sv.run_capture(hwnd, frame_region, trim, [&sv, hwnd] { sv.show_progress(hwnd); }); });
  } catch (...) {
    // Held until after the release, so that a throw cannot leave the flag taken.
    failed = std::current_exception();
  }
  // The flag is free again while the result is saved.
  release();
  if (failed) return err("spawn_blocking: " + panic_text(failed));
  if (!outcome) {
    L().warn("[scroll] 캡처 실패: {}", outcome.error());
    sv.out.show_toast("error", outcome.error());
    return err(outcome.error());
  }
  auto& res = *outcome;
  L().info("[scroll] verdict: {} frames → {}x{}, median_conf={:.2f}, reject_ratio={:.2f}, shifts={}",
           res.shifts.size() + 1, res.image.width, res.image.height, res.median_conf, res.reject_ratio,
           shifts_text(res.shifts));
  // The share of joins not confirmed: 3 of 5 gives 0.6 and a warning, 2 of 4 gives 0.5 and none.
  // The image goes on to the export either way.
  if (res.reject_ratio > 0.5)
    L().warn("[scroll] 부적합 가능성 높음(reject_ratio={:.2f}) — 결과 품질 낮을 수 있음", res.reject_ratio);
  // What every saved capture gets: the file, the clipboard, the sound, the toast and the
  // library entry (filed from the bytes just written and the pixels, so it has its
  // thumbnail at once).
  capture::Export e;
  e.save = capture::Export::Save::Unique;
  e.folder = sv.out.save_folder();
  e.save_error = "save_png: ";
  e.save_failed = capture::Export::SaveFailed::ErrorToast;
  // What may be missing or repeated, the toast says: a join the overlap did not confirm, a
  // run that ended before the end of the content.
  e.toast = scroll_toast_kind(res);
  archive::NewEntry entry;
  entry.uuid = sv.new_uuid();
  entry.meta.capture_kind = "scroll";
  entry.meta.scale_factor = usable_scale(sv.primary_scale());
  e.entry = std::move(entry);
  e.entry_export_path = false;
  e.pool_label = "save spawn_blocking";
  e.log = &L();
  e.tag = "[scroll]";
  e.image = std::move(res.image);
  capture::ExportRunners run;
  run.block_on = [&sv](std::function<void()> fn) -> Status {
    try {
      sv.block_on(std::move(fn));
      return Status::success();
    } catch (...) {
      return err(panic_text(std::current_exception()));
    }
  };
  run.spawn = sv.spawn;
  run.spawn_blocking = sv.spawn_blocking;
  auto done = capture::run_export(sv.out, run, std::move(e));
  if (!done) return err(done.error());
  L().info("[scroll] saved {}x{} → {}", done->width, done->height, done->path.value_or(""));
  return Status::success();
}

}  // namespace lv::scroll
