#include "capture/export.h"

#include <spdlog/logger.h>

#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "settings/commands.h"

namespace lv::capture {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

spdlog::logger& log_of(const Export& e) {
  if (e.log) return *e.log;
  static auto& l = log::target("screen_capture_lib::commands::capture");
  return l;
}

// Runs `fn` on the blocking pool and waits; none when the task itself ended abnormally,
// with its text in `failed`.
template <class F>
std::optional<std::invoke_result_t<F>> pooled(const ExportRunners& run, F&& fn, std::string& failed) {
  std::optional<std::invoke_result_t<F>> out;
  if (Status ran = run.block_on([&] { out.emplace(fn()); }); !ran) {
    failed = ran.error();
    return std::nullopt;
  }
  if (!out) failed = "no result";
  return out;
}

// The save failed: what the road asked to happen before its answer.
void after_failed_save(const Services& s, const ExportRunners& run, const Export& e) {
  if (e.save_failed == Export::SaveFailed::Answer) return;
  std::string code;
  if (e.save_failed == Export::SaveFailed::KeepOnClipboard) {
    std::string failed;
    auto clip = pooled(run, [&] { return s.copy_rgba_to_clipboard(e.image); }, failed);
    if (clip && *clip)
      code = kSaveFailedOnClipboard;
    else
      log_of(e).warn("{} 저장 실패 후 클립보드 복사도 실패: {}", e.tag, clip ? clip->error() : failed);
  }
  (void)s.show_toast("error", code);
}

Status save(const Services& s, const ExportRunners& run, const Export& e, Exported& out) {
  if (e.save == Export::Save::None) return Status::success();
  std::string failed;
  std::optional<Result<SavedPng>> saved;
  if (e.save == Export::Save::Unique) {
    paths::ensure_dir(e.folder);
    saved = pooled(run, [&] { return s.save_png_unique(e.image, e.folder); }, failed);
  } else {
    saved = pooled(run, [&]() -> Result<SavedPng> {
      Status st = s.write_png(e.path, e.image);
      if (!st) return err(st.error());
      return SavedPng{e.path, {}};
    }, failed);
  }
  if (!saved) return err(e.pool_label + ": " + failed);
  if (!*saved) {
    after_failed_save(s, run, e);
    return err(e.save_error + saved->error());
  }
  out.path = std::move(saved->value().path);
  out.png = std::move(saved->value().png);
  return Status::success();
}

Status copy(const Services& s, const ExportRunners& run, const Export& e, Exported& out) {
  std::string failed;
  // The bytes just written go along with the file: nothing is read back or decoded again.
  auto copied = pooled(run, [&]() -> Result<std::vector<std::uint8_t>> {
    if (out.path) {
      Status st = out.png.empty() ? s.copy_image_file_to_clipboard(*out.path, true)
                                  : s.copy_saved_png_to_clipboard(*out.path, out.png, out.width, out.height);
      if (!st) return err(st.error());
      return std::vector<std::uint8_t>();
    }
    if (e.image.rgba.size() != e.image.stride() * static_cast<std::size_t>(e.image.height))
      return err("rgba size mismatch");
    return s.copy_rgba_to_clipboard(e.image);
  }, failed);
  if (!copied) return err(e.pool_label + ": " + failed);
  if (!*copied) {
    if (e.clipboard_error) return err(*e.clipboard_error + copied->error());
    log_of(e).warn("{} clipboard 실패(저장은 정상): {}", e.tag, copied->error());
    return Status::success();
  }
  if (!out.path) out.png = std::move(copied->value());
  return Status::success();
}

void announce(const Services& s, const ExportRunners& run, const Export& e, const Exported& out) {
  if (e.toast.empty()) return;
  std::string path = out.path.value_or("");
  if (e.wait_toast) {
    (void)s.show_toast(e.toast, path);  // its outcome does not change the answer
    return;
  }
  run.spawn([toast = s.show_toast, kind = e.toast, path = std::move(path), l = &log_of(e)] {
    Status st = toast(kind, path);
    if (!st) l->info("[toast] error: {}", st.error());
  });
}

void file_new_entry(const Services& s, const ExportRunners& run, Export& e, Exported& out) {
  IndexRequest req = std::move(*e.entry);
  if (req.uuid.empty()) req.uuid = uuid_v4();
  req.width = out.width;
  req.height = out.height;
  if (out.path && e.entry_export_path) req.export_path = out.path;
  req.bytes = std::move(out.png);
  if (req.bytes.empty() && out.path) {
    std::error_code ec;
    auto canon = fs::canonical(*out.path, ec);
    req.copy_from = ec ? *out.path : canon.string();
  }
  // The pixels go along, so the entry has its thumbnail as soon as it is filed.
  req.picture = std::make_shared<const imaging::Image>(std::move(e.image));
  run.spawn_blocking([index = s.index_capture, req = std::move(req)]() mutable { index(std::move(req)); });
}

}  // namespace

Result<Exported> run_export(const Services& s, const ExportRunners& run, Export e) {
  Exported out;
  out.width = static_cast<std::uint32_t>(e.image.width);
  out.height = static_cast<std::uint32_t>(e.image.height);
  auto t0 = Clock::now();
  if (Status st = save(s, run, e, out); !st) return err(st.error());
  out.save_time = since(t0);
  auto t_save = Clock::now();
  if (e.clipboard) {
    if (Status st = copy(s, run, e, out); !st) return err(st.error());
  }
  out.clipboard_time = since(t_save);
  if (e.sound) settings::play_capture_sound();
  announce(s, run, e, out);
  if (e.file)
    e.file(out);
  else if (e.entry)
    file_new_entry(s, run, e, out);
  return out;
}

}  // namespace lv::capture
