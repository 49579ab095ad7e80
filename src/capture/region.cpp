// A region from the frozen snapshot and what follows it: the one after-capture dispatcher
// (the instant save or the editor window), the in-place bar's crops and cancelling.
#include "capture/capture.h"

#include <cerrno>
#include <system_error>

#include "capture/export.h"
#include "capture/internal.h"
#include "core/paths.h"
#include "core/ui_lang.h"

namespace lv::capture {

namespace fs = std::filesystem;
using namespace detail;

// Takes no guard itself, yet the steps behind the dispatcher release one, so the guard is expected
// to be held already when the region is confirmed.
Status CaptureCommands::confirm_capture(std::int32_t x, std::int32_t y, std::uint32_t width,
                                        std::uint32_t height) {
  // Cut from the held snapshot itself: only the region's pixels are copied.
  auto region = s_.snapshot_region(x, y, width, height);
  // The error of the cut itself is replaced by this text, and the overlays have not been touched
  // yet.
  if (!region) return err("no snapshot — precapture_screen was not called");
  Handoff h;
  h.image = std::move(region->image);
  h.scale = region->scale;
  h.capture_kind = "region";
  s_.overlays_click_through(true);
  return after_capture_dispatch(std::move(h));
}

// The single way out of a finished capture, whether it came from a window, a screen, a region or
// the library. It consumes the hand-off: the image is moved into the export, or written to a file
// for the editor.
Status CaptureCommands::after_capture_dispatch(Handoff h) {
  // An open editor owns the guard; a second hand-off would orphan its window and file.
  {
    // The lock ends with this block, before open_editor writes the session itself.
    auto l = editor_->session.lock();
    // The guard is not released here, because it belongs to the editor that is already open.
    if (l->has_value()) return err("E_CAPTURE_BUSY");
  }
  s_.show_capture_flash();
  // Annotations force the editor even in this mode: the instant save does not read initial_anns,
  // so the marks would be lost. Any other mode opens the editor too.
  if (s_.edit_mode() == "instant_save" && !h.initial_anns) return finish_instant_save(h);
  return open_editor(h);
}

// Runs the whole capture to its end without a session, so the guard must be given back here. The
// export result is kept until the cleanup is done and only then turned into a status.
Status CaptureCommands::finish_instant_save(Handoff& h) {
  Export e;
  e.save = Export::Save::Unique;
  e.folder = s_.save_folder();
  e.save_error = "instant save_png: ";
  e.save_failed = Export::SaveFailed::KeepOnClipboard;
  e.toast = "save";
  archive::NewEntry entry;
  entry.meta.scale_factor = h.scale;
  entry.meta.capture_kind = h.capture_kind;
  entry.meta.source_app = h.source_app;
  entry.meta.source_title = h.source_title;
  e.entry = std::move(entry);
  e.pool_label = "instant save (blocking launch)";
  e.log = &L();
  e.tag = "[instant-save]";
  // The image leaves the hand-off here, so the log line below takes the size from the export
  // result.
  e.image = std::move(h.image);
  auto done = run_export(s_, runners(), std::move(e));
  if (done)
    L().info("[instant-save] saved {} {}×{} → {}", h.capture_kind, done->width, done->height, done->path.value_or(""));
  // Reached after a failed export as well; otherwise the next capture would be refused as busy.
  guard_->release();
  s_.cloak_overlays();
  if (!done) return err(done.error());
  return Status::success();
}

// Writes the image file, then sets the session, then creates the window. On success the guard
// stays held and passes to the session, whose end releases it; each failure undoes what was done
// so far.
Status CaptureCommands::open_editor(Handoff& h) {
  fs::path dir = s_.temp_dir();
  if (!paths::ensure_private_dir(dir)) {
    guard_->release();
    return err("cannot create " + dir.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  // One number names both the file and the window: 17 gives editor_temp_17.png and editor_17. The
  // "editor_" start of the label is what caller_owns_session looks for.
  std::uint64_t t = unique_millis();
  std::string path = (dir / ("editor_temp_" + std::to_string(t) + ".png")).string();
  Status written = on_blocking_pool("editor image (blocking launch)", [&]() -> Status {
    return s_.write_private_png(path, h.image);
  });
  // No session or window exists yet, so the guard is all there is to give back.
  if (!written) {
    guard_->release();
    return written;
  }
  std::string label = "editor_" + std::to_string(t);
  auto size = editor_window_size(static_cast<std::uint32_t>(h.image.width),
                                 static_cast<std::uint32_t>(h.image.height), h.scale);
  EditorSession session;
  session.image_path = path;
  session.window_label = label;
  session.capture_kind = h.capture_kind;
  session.initial_anns = h.initial_anns;
  session.source_app = h.source_app;
  session.source_title = h.source_title;
  session.scale = h.scale;
  session.width = static_cast<std::uint32_t>(h.image.width);
  session.height = static_cast<std::uint32_t>(h.image.height);
  // Set before the window is created, because its page asks get_editor_image_path for the session.
  editor_->session.set(session);

  platform::WindowOptions o;
  o.label = label;
  o.url = "/?mode=editor";
  o.title = native_title(label, "Capture editor", "캡처 편집");
  // These values stay when the monitor query is unset, fails or names no primary.
  double ws = 1.0;
  platform::Rect area{0, 0, 0, 0};
  if (s_.monitors) {
    auto m = s_.monitors();
    if (m.ok()) {
      if (auto i = platform::primary_monitor_index(*m)) {
        const auto& mon = (*m)[*i];
        ws = mon.scale > 0 ? mon.scale : 1.0;
        area = {mon.x, mon.y, static_cast<int>(mon.width), static_cast<int>(mon.height)};
      }
    }
  }
  // Scaled to physical pixels, then centred on the primary monitor: a width of 800 at scale 1.5 is
  // 1200, which on a 1920 wide monitor at 0 starts at 360.
  int pw = static_cast<int>(size.width * ws), ph = static_cast<int>(size.height * ws);
  o.bounds = platform::Rect{area.x + (area.w - pw) / 2, area.y + (area.h - ph) / 2, pw, ph};
  // Created hidden and shown only after the overlays are cloaked.
  o.visible = false;
  o.focused = true;
  o.decorations = true;
  o.resizable = true;
  // The session is already set, so it must be cleared here; left behind, it would make later
  // hand-offs answer busy with no window to close.
  if (auto made = windows_->create(o); !made) {
    guard_->release();
    remove_quietly(path);
    editor_->session.set(std::nullopt);
    s_.cloak_overlays();
    return err(made.error());
  }
  // Nothing of ours may stay above the editor: on X11 the overlay is an always-on-top
  // override-redirect window that no window manager would lower.
  s_.cloak_overlays();
  windows_->show(label);
  // Runs after this call has returned, so it holds its own copies of the window handle and label
  // instead of this object.
  tasks().spawn([w = windows_, label] {
    TaskRuntime::sleep_for(std::chrono::milliseconds(200));
    w->focus(label);
  });
  return Status::success();
}

// Returns how many files were really deleted. A folder that cannot be opened gives 0, and an error
// while walking ends the scan with the count so far.
std::size_t remove_crop_leftovers(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kCropFilePrefix) || !name.ends_with(".png")) continue;
    std::error_code kind;
    // Does not follow links, so a symbolic link is itself removed and its target stays.
    // Directories and other kinds are skipped even when their name matches.
    auto st = it->symlink_status(kind);
    if (kind || !(fs::is_regular_file(st) || fs::is_symlink(st))) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++n;
  }
  return n;
}

// The list is swapped out under the lock and the files are deleted outside it, so a crop noted
// meanwhile goes into the fresh list and does not wait for the disk.
void CaptureCommands::remove_crop_files() {
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> l(crops_m_);
    files.swap(crops_);
  }
  for (const auto& f : files) remove_quietly(f);
}

void CaptureCommands::cancel_capture() {
  L().info("[capture] cancelled");
  remove_crop_files();
  // Read once into a flag, so the session lock is already free when the guard and overlays are
  // handled.
  bool editor_open = editor_->session.lock()->has_value();
  // An open editor session owns the guard; only the selection is put away.
  if (!editor_open) guard_->release();
  s_.cloak_overlays();
  s_.overlays_click_through(true);
  // Optional; without the callback there is no video selection to end.
  if (s_.end_video_region_selection) s_.end_video_region_selection();
}

// Gives back the path of a temporary PNG and leaves the guard and overlays alone. The file lasts
// until remove_crop_files runs, on cancelling or when the in-place bar hands over to the editor.
Result<std::string> CaptureCommands::crop_snapshot_region(double x, double y, double w, double h) {
  auto region = s_.snapshot_region(x, y, w, h);
  if (!region) return err(region.error());
  fs::path dir = s_.temp_dir();
  if (!paths::ensure_private_dir(dir))
    return err("cannot create " + dir.string() + ": " + std::error_code(errno, std::generic_category()).message());
  std::string path = (dir / (kCropFilePrefix + std::to_string(unique_millis()) + ".png")).string();
  {
    // Noted before it is written, so that a file the write left half-done goes too.
    std::lock_guard<std::mutex> l(crops_m_);
    crops_.push_back(path);
  }
  Status st = on_blocking_pool("crop (blocking launch)", [&]() -> Status {
    return s_.write_private_png(path, region->image);
  });
  if (!st) return err(st.error());
  return path;
}

}  // namespace lv::capture
