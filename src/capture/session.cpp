// The editor session: the one open editor, who may see it, how it ends, reopening a library
// image in it, and how its results enter the library (one entry per session).
#include "capture/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "capture/internal.h"
#include "commands/json_write.h"
#include "core/json.h"
#include "core/uuid.h"
#include "output/png_output.h"

namespace lv::capture {

namespace fs = std::filesystem;
using namespace detail;

// Ends the session when its window goes away by itself. The paths that close the window on purpose
// empty the session first, so their destroy event finds no match here and cannot release the guard
// a second time. A late event of an older window is stopped by the label check.
void CaptureCommands::editor_window_destroyed(const std::string& label) {
  std::string image;
  {
    auto l = editor_->session.lock();
    if (!l->has_value() || (*l)->window_label != label) return;
    image = (*l)->image_path;
    *l = std::nullopt;
  }
  // The session is already cleared, so the file and guard are dealt with outside its lock.
  remove_quietly(image);
  guard_->release();
  s_.cloak_overlays();
  L().info("[editor] window '{}' destroyed externally — guard released", label);
}

// Either takes a free guard or takes it over from the open editor, closing that one. Then it loads
// the library image and sends it through the same dispatcher as a fresh capture.
Status CaptureCommands::open_capture_in_editor(const std::string& uuid, bool force) {
  // A held guard without a session belongs to a capture still under way, which cannot be replaced.
  // With a session, the guard is kept and not released in between, so no other capture can slip
  // in.
  if (!guard_->try_take()) {
    std::optional<EditorSession> old;
    {
      auto l = editor_->session.lock();
      if (l.poisoned()) return err("poisoned lock: another task failed inside");
      if (!l->has_value()) return err("E_CAPTURE_BUSY");
      // Unsaved marks are given up only when force is set.
      if (!force && (*l)->dirty) return err("E_EDITOR_DIRTY");
      // Taken out before the window is asked to close: its destroy handler then finds no
      // session of its own, so it neither releases the guard this call now holds nor
      // clears the session opened next.
      old = std::move(*l);
      *l = std::nullopt;
    }
    // Called without the session lock, which the destroy handler needs for itself.
    windows_->close(old->window_label);
    remove_quietly(old->image_path);
  }
  // For the failures before the dispatcher only; from there on the guard is settled by the
  // dispatched steps.
  auto fail = [this](std::string text) {
    guard_->release();
    return Status(err(std::move(text)));
  };
  if (!s_.library_image) return fail("ArchiveDb 미초기화");
  auto entry = s_.library_image(uuid);
  if (!entry) return fail(entry.error());
  std::vector<std::uint8_t> bytes;
  {
    int fd = ::open(entry.value().path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat st {};
    // The size only saves reallocations. If fstat fails or the file changes length, the loop still
    // reads to the end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A read broken off by a signal is simply tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Kept before close, which may overwrite errno.
        int e = errno;
        ::close(fd);
        return fail(os_error_text(e));
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
  }
  auto img = decode(bytes);
  if (!img) return fail(img.error());
  const LibraryImage& e = entry.value();
  Handoff h;
  h.image = std::move(img.value());
  // Entries may lack a scale or kind; they are then treated as a region at scale 1.0.
  h.scale = e.scale_factor.value_or(1.0);
  h.source_app = e.source_app;
  h.source_title = e.source_title;
  h.capture_kind = e.capture_kind.value_or("region");
  Status st = after_capture_dispatch(std::move(h));
  if (!st) return st;
  // The hand-off has no field for the library uuid, so it is added once the session exists. After
  // an instant save there is no session and nothing is marked. archive_editor_result uses the mark
  // to skip an entry that was not edited.
  auto l = editor_->session.lock();
  if (!l.poisoned() && l->has_value()) (*l)->library_uuid = uuid;
  return Status::success();
}

// Only labels starting with "editor_" must match: editor_17 is refused while editor_42 is open,
// but a caller such as ocr_result passes whenever a session exists. The lock is gone on return, so
// callers lock again and check once more.
bool CaptureCommands::caller_owns_session(const std::string& caller) {
  auto l = editor_->session.lock();
  if (!l->has_value()) return false;
  if (caller.rfind("editor_", 0) == 0 && (*l)->window_label != caller) return false;
  return true;
}

Status CaptureCommands::open_editor_from_inplace(double x, double y, double w, double h,
                                                 std::string anns) {
  // Checked before anything is changed, so a refused list leaves the crops and the overlays as
  // they were.
  if (Status held = check_inplace_anns(anns); !held) return held;
  auto region = s_.snapshot_region(x, y, w, h);
  if (!region) return err("no snapshot — precapture_screen was not called");
  // The in-place bar ends here; the editor draws from the snapshot, not from its crops.
  remove_crop_files();
  Handoff hd;
  hd.image = std::move(region->image);
  hd.scale = region->scale;
  // Having annotations set, even an empty list, makes the dispatcher open the editor in
  // instant-save mode too.
  hd.initial_anns = std::move(anns);
  hd.capture_kind = "region";
  s_.overlays_click_through(true);
  return after_capture_dispatch(std::move(hd));
}

Result<std::string> CaptureCommands::get_editor_image_path(const std::string& caller) {
  if (!caller_owns_session(caller)) return err("no active editor session");
  auto l = editor_->session.lock();
  // The session may have ended between the check above and this lock.
  if (!l->has_value()) return err("no active editor session");
  const auto& s = **l;
  std::string out;
  json::Object o(out);
  o.field("path", s.image_path)
      .field("width", s.width)
      .field("height", s.height)
      .field("scale", s.scale)
      .field("initial_anns", s.initial_anns);
  o.end();
  return out;
}

// A caller that does not own the session is ignored without an error. The flag decides whether the
// editor may be replaced without force, whether ocr_result may close it and whether a reopened
// entry is filed again.
void CaptureCommands::set_editor_dirty(const std::string& caller, bool dirty) {
  if (!caller_owns_session(caller)) return;
  auto l = editor_->session.lock();
  if (l->has_value()) (*l)->dirty = dirty;
}

// Takes the session out first, then closes the window, so the destroy handler finds nothing and
// the cleanup happens once, here. A second call finds no session and returns without touching the
// guard.
void CaptureCommands::end_session(bool hide_first) {
  std::optional<EditorSession> s;
  {
    auto l = editor_->session.lock();
    // A moved-from optional still counts as filled, so it is emptied explicitly afterwards.
    s = std::move(*l);
    *l = std::nullopt;
  }
  if (!s) return;
  // The window may already be gone; the guard and the file still need their cleanup.
  if (windows_->exists(s->window_label)) {
    if (hide_first) windows_->hide(s->window_label);
    windows_->close(s->window_label);
  }
  guard_->release();
  remove_quietly(s->image_path);
}

void CaptureCommands::close_editor(const std::string& caller) {
  if (!caller_owns_session(caller)) return;
  if (caller == "ocr_result") {
    // Copying recognised text must never cost the editor its unsaved annotations.
    auto l = editor_->session.lock();
    if (l->has_value() && (*l)->dirty) return;
  }
  end_session(false);
}

// Asks for no caller, so it ends whichever session is open, and hides the window before closing
// it.
void CaptureCommands::cancel_editor() { end_session(true); }

// Only empties the session. The window, the image file and the guard are left as they are, for the
// caller to deal with.
std::optional<EditorSession> CaptureCommands::take_editor_session() {
  auto l = editor_->session.lock();
  std::optional<EditorSession> s = std::move(*l);
  *l = std::nullopt;
  return s;
}

// None means the session could not be read because its lock is poisoned; an empty list means that
// no entry is in use. Callers must keep the two apart.
std::optional<std::vector<std::string>> CaptureCommands::try_editor_uuids() {
  std::vector<std::string> out;
  auto l = editor_->session.lock();
  if (l.poisoned()) return std::nullopt;
  if (l->has_value()) {
    if ((*l)->result_uuid) out.push_back(*(*l)->result_uuid);
    if ((*l)->library_uuid) out.push_back(*(*l)->library_uuid);
  }
  return out;
}

// The first result of a session files a new entry; later ones reuse its uuid and at most update
// the export path. A copy followed by a save thus gives one entry, which then learns the path of
// the saved file.
void CaptureCommands::archive_editor_result(const std::string& caller,
                                            const std::vector<std::uint8_t>& png, std::uint32_t w,
                                            std::uint32_t h, std::optional<std::string> path,
                                            FilingPledge pledge) {
  archive::NewEntry req;
  req.meta.width = w;
  req.meta.height = h;
  req.meta.export_path = path;
  bool new_entry = true;
  bool owned = caller_owns_session(caller);
  {
    auto l = editor_->session.lock();
    if (owned && l->has_value()) {
      auto& s = **l;
      if (s.library_uuid && !s.dirty) return;  // a reopened entry that was not edited
      // Stored under the lock, so of two results arriving together only one sees an empty uuid and
      // files the entry.
      if (!s.result_uuid) {
        s.result_uuid = uuid_v4();
      } else {
        new_entry = false;
      }
      req.uuid = *s.result_uuid;
      req.meta.scale_factor = s.scale;
      req.meta.capture_kind = s.capture_kind;
      req.meta.source_app = s.source_app;
      req.meta.source_title = s.source_title;
    } else {
      owned = false;
    }
  }
  // Without a session there is no kind or scale to take over, so the result becomes an entry of
  // its own with default values.
  if (!owned) {
    req.uuid = uuid_v4();
    req.meta.capture_kind = "region";
    req.meta.scale_factor = primary_scale();
  }
  if (!new_entry) {
    if (path) {
      // Goes through the same queue as the filing of the session's entry, and copies the path
      // because it runs later.
      library_queue_.post([this, uuid = req.uuid, p = *path] { s_.update_export(uuid, p); });
    }
    return;
  }
  // The bytes are copied into the job, since the caller's buffer may be gone when it runs. It is
  // mutable because it moves the request out.
  auto job = [this, req = std::move(req), png, pledge = std::move(pledge)]() mutable {
    std::optional<std::vector<std::uint8_t>> saved;
    // The exported file is preferred as the source; if it is missing, too large or not a regular
    // file, the bytes handed in are used.
    if (req.meta.export_path) saved = read_file(*req.meta.export_path);
    req.source = archive::source::Bytes{saved ? std::move(*saved) : output::to_png_bytes(png)};
    // The pledge is told how the first filing try went, once the library has answered.
    pledge(s_.index_capture(std::move(req)));
  };
  // A result outside a session has a uuid that no later call can refer to, so it needs no place in
  // the queue and runs on the blocking pool.
  if (owned)
    library_queue_.post(std::move(job));
  else
    detached(tasks().blocking(), std::move(job));
}

}  // namespace lv::capture
