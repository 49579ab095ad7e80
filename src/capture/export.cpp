#include "capture/export.h"

#include <spdlog/logger.h>

#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/uuid.h"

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
    auto clip = pooled(
        run, [&] { return s.copy_rgba_to_clipboard(e.image); }, failed);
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
    saved = pooled(
        run, [&] { return s.save_png_unique(e.image, e.folder); }, failed);
  } else {
    saved = pooled(
        run,
        [&]() -> Result<SavedPng> {
          Status st = s.write_png(e.path, e.image);
          if (!st) return err(st.error());
          return SavedPng{e.path, {}};
        },
        failed);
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
  auto copied = pooled(
      run,
      [&]() -> Result<std::vector<std::uint8_t>> {
        if (out.path) {
          Status st = out.png.empty() ? s.copy_image_file_to_clipboard(*out.path, true)
                                      : s.copy_saved_png_to_clipboard(*out.path, out.png, out.width, out.height);
          if (!st) return err(st.error());
          return std::vector<std::uint8_t>();
        }
        if (e.image.rgba.size() != e.image.stride() * static_cast<std::size_t>(e.image.height))
          return err("rgba size mismatch");
        return s.copy_rgba_to_clipboard(e.image);
      },
      failed);
  if (!copied) return err(e.pool_label + ": " + failed);
  if (!*copied) {
    if (e.clipboard_error) return err(*e.clipboard_error + copied->error());
    log_of(e).warn("{} clipboard 실패(저장은 정상): {}", e.tag, copied->error());
    return Status::success();
  }
  if (!out.path) out.png = std::move(copied->value());
  return Status::success();
}

// How long a toast shown before its filing's word still listens for it: the first try ends
// well within this (its wait for the database is bounded), a job that never runs gives its
// word when it is dropped.
constexpr std::chrono::milliseconds kNoticeListens{30'000};

using ShowToast = std::function<Status(const std::string&, const std::string&)>;

void show(const ShowToast& toast, const std::string& kind, const std::string& path, spdlog::logger* l) {
  Status st = toast(kind, path);
  if (!st) l->info("[toast] error: {}", st.error());
}

// The toast of a capture that is being filed: a "copy" toast at once, its notice after it
// when the capture waits; any other toast once the first try has said the capture is in the
// library (or after kToastWaitsForFiling), and instead of it the notice when it is not.
void announce(const Services& s, const ExportRunners& run, const Export& e, const Exported& out,
              std::shared_ptr<FilingVerdict> verdict) {
  std::string path = out.path.value_or("");
  spdlog::logger* l = &log_of(e);
  const bool at_once = !e.toast.empty() && (!verdict || e.toast == "copy");
  if (at_once && e.wait_toast) (void)s.show_toast(e.toast, path);  // its outcome does not change the answer
  if (!verdict) {
    if (at_once && !e.wait_toast) run.spawn([toast = s.show_toast, kind = e.toast, path, l] { show(toast, kind, path, l); });
    return;
  }
  // The toast shown at once comes before the notice that may follow it.
  const std::string first = at_once && !e.wait_toast ? e.toast : std::string();
  const std::string own = at_once ? std::string() : e.toast;
  run.spawn_blocking([toast = s.show_toast, first, own, path, saved = out.path, verdict = std::move(verdict), l] {
    if (!first.empty()) show(toast, first, path, l);
    auto said = verdict->wait_for(kToastWaitsForFiling);
    if (!said) {
      if (!own.empty()) show(toast, own, path, l);
      said = verdict->wait_for(kNoticeListens);
      if (!said) return;
      if (auto notice = filing_notice(*said, saved)) show(toast, notice->first, notice->second, l);
      return;
    }
    if (auto notice = filing_notice(*said, saved)) show(toast, notice->first, notice->second, l);
    else if (!own.empty()) show(toast, own, path, l);
  });
}

void file_new_entry(const Services& s, const ExportRunners& run, Export& e, Exported& out, FilingPledge pledge) {
  archive::NewEntry req = std::move(*e.entry);
  if (req.uuid.empty()) req.uuid = uuid_v4();
  req.meta.width = out.width;
  req.meta.height = out.height;
  if (out.path && e.entry_export_path) req.meta.export_path = out.path;
  if (out.png.empty() && out.path) {
    // Nothing encoded at hand: the library copies the file written.
    std::error_code ec;
    auto canon = fs::canonical(*out.path, ec);
    req.source = archive::source::Copy{ec ? *out.path : canon.string()};
  } else {
    // The pixels go along, so the entry has its thumbnail as soon as it is filed.
    req.source = archive::source::Bytes{std::move(out.png), std::make_shared<const imaging::Image>(std::move(e.image))};
  }
  run.spawn_blocking([index = s.index_capture, req = std::move(req), pledge = std::move(pledge)]() mutable {
    pledge(index(std::move(req)));
  });
}

}  // namespace

void FilingVerdict::settle(FilingStart s) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (said_) return;
    said_ = s;
  }
  cv_.notify_all();
}

std::optional<FilingStart> FilingVerdict::wait_for(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> l(m_);
  cv_.wait_for(l, bound, [&] { return said_.has_value(); });
  return said_;
}

FilingPledge::FilingPledge(std::shared_ptr<FilingVerdict> v) : hold_(std::make_shared<Hold>()) {
  hold_->verdict = std::move(v);
}

std::optional<std::pair<std::string, std::string>> filing_notice(FilingStart s, const std::optional<std::string>& saved) {
  if (s == FilingStart::waiting) return std::pair<std::string, std::string>{"library_pending", saved.value_or("")};
  if (s != FilingStart::waiting_in_memory) return std::nullopt;
  if (saved) return std::pair<std::string, std::string>{"library_pending", *saved};
  return std::pair<std::string, std::string>{"library_unsaved", ""};
}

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
  if (e.sound) s.play_capture_sound();
  // The filing starts first: the toast may wait for its first try.
  std::shared_ptr<FilingVerdict> verdict;
  if (e.file || e.entry) verdict = std::make_shared<FilingVerdict>();
  if (e.file)
    e.file(out, FilingPledge(verdict));
  else if (e.entry)
    file_new_entry(s, run, e, out, FilingPledge(verdict));
  announce(s, run, e, out, std::move(verdict));
  return out;
}

}  // namespace lv::capture
