#include "capture/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <climits>
#include <cstdio>
#include <system_error>


#include "core/json.h"
#include "core/ui_lang.h"
#include "capture/pixels.h"
#include "commands/json_write.h"
#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/time_format.h"
#include "core/uuid.h"
#include "output/png_output.h"
#include "settings/commands.h"

namespace lv::capture {

namespace fs = std::filesystem;

namespace {

spdlog::logger& L() {
  static auto& l = log::target("screen_capture_lib::commands::capture");
  return l;
}

using Clock = std::chrono::steady_clock;
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs fn on the blocking pool and waits; a failure of the task itself becomes an error
// text behind `label`.
template <class F>
auto on_blocking_pool(const char* label, F&& fn) -> decltype(fn()) {
  try {
    return tasks().block_on(std::forward<F>(fn));
  } catch (const std::exception& e) {
    return err(std::string(label) + ": " + e.what());
  } catch (const PanicUnwind& p) {
    return err(std::string(label) + ": " + p.message);
  }
}

// A saved capture read back: a regular file of image size only.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  files::ReadOptions opt;
  opt.max_bytes = files::kMaxImageFileBytes;
  if (files::read_regular_file(path, opt, bytes)) return std::nullopt;
  return bytes;
}

// The system's text for an error number, as the file layer reports it.
std::string os_error_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Result<imaging::Image> decode(const std::vector<std::uint8_t>& bytes) {
  auto r = imaging::decode_image(bytes);
  if (!r) return err(r.error);
  return std::move(*r.value);
}

}  // namespace

CaptureCommands::CaptureCommands(Services services, std::shared_ptr<CaptureInProgress> guard,
                                 std::shared_ptr<EditorState> editor,
                                 std::shared_ptr<platform::WindowService> windows)
    : s_(std::move(services)),
      guard_(std::move(guard)),
      editor_(std::move(editor)),
      windows_(std::move(windows)),
      library_queue_("editor-library", 0, 1) {}

CaptureCommands::~CaptureCommands() {
  // Detached work (toasts, filing) uses this object; let it finish first.
  std::unique_lock<std::mutex> l(inflight_m_);
  inflight_cv_.wait(l, [&] { return inflight_ == 0; });
}

void CaptureCommands::detached(ThreadPool& pool, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(inflight_m_);
    ++inflight_;
  }
  pool.post([this, job = std::move(job)] {
    run_guarded("capture task", job);
    std::lock_guard<std::mutex> l(inflight_m_);
    if (--inflight_ == 0) inflight_cv_.notify_all();
  });
}

void CaptureCommands::wait_library_idle() {
  std::promise<void> done;
  auto f = done.get_future();
  library_queue_.post([&] { done.set_value(); });
  f.wait();
}

std::optional<double> CaptureCommands::primary_scale() {
  if (!s_.monitors) return std::nullopt;
  auto m = s_.monitors();
  if (!m.ok()) return std::nullopt;
  auto i = platform::primary_monitor_index(m.monitors);
  if (!i) return std::nullopt;
  return m.monitors[*i].scale;
}

void CaptureCommands::toast_later(std::string kind, std::string path) {
  detached(tasks().workers(), [this, kind = std::move(kind), path = std::move(path)] {
    Status st = s_.show_toast(kind, path);
    if (!st) L().info("[toast] error: {}", st.error());
  });
}

void CaptureCommands::toast_failed_save(const imaging::Image& img) {
  // The file could not be written (full or read-only disk): the capture is not lost as long
  // as it is on the clipboard, and the error toast says where it is.
  auto clip = on_blocking_pool("clipboard (blocking launch)",
                               [&]() -> Result<std::vector<std::uint8_t>> { return s_.copy_rgba_to_clipboard(img); });
  if (!clip) L().warn("[instant-save] 저장 실패 후 클립보드 복사도 실패: {}", clip.error());
  (void)s_.show_toast("error", clip ? kSaveFailedOnClipboard : "");
}

// ---- region confirmation and dispatch --------------------------------------------------

Status CaptureCommands::confirm_capture(std::int32_t x, std::int32_t y, std::uint32_t width,
                                        std::uint32_t height) {
  // Cut from the held snapshot itself: only the region's pixels are copied.
  auto region = s_.snapshot_region(x, y, width, height);
  if (!region) return err("no snapshot — precapture_screen was not called");
  Handoff h;
  h.image = std::move(region->image);
  h.scale = region->scale;
  h.capture_kind = "region";
  s_.overlays_click_through(true);
  return after_capture_dispatch(std::move(h));
}

Status CaptureCommands::after_capture_dispatch(Handoff h) {
  // An open editor owns the guard; a second hand-off would orphan its window and file.
  {
    auto l = editor_->session.lock();
    if (l->has_value()) return err("E_CAPTURE_BUSY");
  }
  s_.show_capture_flash();
  if (s_.edit_mode() == "instant_save" && !h.initial_anns) return finish_instant_save(h);
  return open_editor(h);
}

Status CaptureCommands::finish_instant_save(Handoff& h) {
  std::string folder = s_.save_folder();
  paths::ensure_dir(folder);
  Status result = [&]() -> Status {
    auto saved = on_blocking_pool("instant save (blocking launch)", [&]() -> Result<SavedPng> {
      return s_.save_png_unique(h.image, folder);
    });
    if (!saved) {
      if (saved.error().rfind("instant save (blocking launch)", 0) == 0) return err(saved.error());
      toast_failed_save(h.image);
      return err("instant save_png: " + saved.error());
    }
    std::string path = saved->path;
    const auto width = static_cast<std::uint32_t>(h.image.width), height = static_cast<std::uint32_t>(h.image.height);
    // The bytes just written and the pixels they came from go on to the clipboard and the
    // library: the file is not read back or decoded again.
    Status clip = s_.copy_saved_png_to_clipboard(path, saved->png, width, height);
    if (!clip) L().warn("[instant-save] clipboard 실패(저장은 정상): {}", clip.error());
    settings::play_capture_sound();
    toast_later("save", path);
    IndexRequest req;
    req.uuid = uuid_v4();
    req.width = width;
    req.height = height;
    req.scale_factor = h.scale;
    req.capture_kind = h.capture_kind;
    req.source_app = h.source_app;
    req.source_title = h.source_title;
    req.export_path = path;
    req.bytes = std::move(saved->png);
    if (req.bytes.empty()) req.copy_from = path;
    req.picture = std::make_shared<const imaging::Image>(std::move(h.image));
    detached(tasks().blocking(), [this, req = std::move(req)]() mutable { s_.index_capture(std::move(req)); });
    L().info("[instant-save] saved {} {}×{} → {}", h.capture_kind, width, height, path);
    return Status::success();
  }();
  guard_->release();
  s_.cloak_overlays();
  return result;
}

Status CaptureCommands::open_editor(Handoff& h) {
  fs::path dir = s_.temp_dir();
  if (!paths::ensure_private_dir(dir)) {
    guard_->release();
    return err("cannot create " + dir.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  std::uint64_t t = unique_millis();
  std::string path = (dir / ("editor_temp_" + std::to_string(t) + ".png")).string();
  Status written = on_blocking_pool("editor image (blocking launch)", [&]() -> Status {
    return s_.write_private_png(path, h.image);
  });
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
  editor_->session.set(session);

  platform::WindowOptions o;
  o.label = label;
  o.url = "/?mode=editor";
  o.title = native_title(label, "Capture editor", "캡처 편집");
  double ws = 1.0;
  platform::Rect area{0, 0, 0, 0};
  if (s_.monitors) {
    auto m = s_.monitors();
    if (m.ok()) {
      if (auto i = platform::primary_monitor_index(m.monitors)) {
        const auto& mon = m.monitors[*i];
        ws = mon.scale > 0 ? mon.scale : 1.0;
        area = {mon.x, mon.y, static_cast<int>(mon.width), static_cast<int>(mon.height)};
      }
    }
  }
  int pw = static_cast<int>(size.width * ws), ph = static_cast<int>(size.height * ws);
  o.bounds = platform::Rect{area.x + (area.w - pw) / 2, area.y + (area.h - ph) / 2, pw, ph};
  o.visible = false;
  o.focused = true;
  o.decorations = true;
  o.resizable = true;
  if (auto e = windows_->create(o)) {
    guard_->release();
    remove_quietly(path);
    editor_->session.set(std::nullopt);
    s_.cloak_overlays();
    return err(*e);
  }
  // Nothing of ours may stay above the editor: on X11 the overlay is an always-on-top
  // override-redirect window that no window manager would lower.
  s_.cloak_overlays();
  windows_->show(label);
  tasks().spawn([w = windows_, label] {
    TaskRuntime::sleep_for(std::chrono::milliseconds(200));
    w->focus(label);
  });
  return Status::success();
}

void CaptureCommands::editor_window_destroyed(const std::string& label) {
  std::string image;
  {
    auto l = editor_->session.lock();
    if (!l->has_value() || (*l)->window_label != label) return;
    image = (*l)->image_path;
    *l = std::nullopt;
  }
  remove_quietly(image);
  guard_->release();
  s_.cloak_overlays();
  L().info("[editor] window '{}' destroyed externally — guard released", label);
}

Status CaptureCommands::open_capture_in_editor(const std::string& uuid, bool force) {
  if (!guard_->try_take()) {
    std::optional<EditorSession> old;
    {
      auto l = editor_->session.lock();
      if (l.poisoned()) return err("poisoned lock: another task failed inside");
      if (!l->has_value()) return err("E_CAPTURE_BUSY");
      if (!force && (*l)->dirty) return err("E_EDITOR_DIRTY");
      // Taken out before the window is asked to close: its destroy handler then finds no
      // session of its own, so it neither releases the guard this call now holds nor
      // clears the session opened next.
      old = std::move(*l);
      *l = std::nullopt;
    }
    windows_->close(old->window_label);
    remove_quietly(old->image_path);
  }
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
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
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
  h.scale = e.scale_factor.value_or(1.0);
  h.source_app = e.source_app;
  h.source_title = e.source_title;
  h.capture_kind = e.capture_kind.value_or("region");
  Status st = after_capture_dispatch(std::move(h));
  if (!st) return st;
  auto l = editor_->session.lock();
  if (!l.poisoned() && l->has_value()) (*l)->library_uuid = uuid;
  return Status::success();
}

std::size_t remove_crop_leftovers(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kCropFilePrefix) || !name.ends_with(".png")) continue;
    std::error_code kind;
    auto st = it->symlink_status(kind);
    if (kind || !(fs::is_regular_file(st) || fs::is_symlink(st))) continue;
    std::error_code gone;
    if (fs::remove(it->path(), gone)) ++n;
  }
  return n;
}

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
  bool editor_open = editor_->session.lock()->has_value();
  // An open editor session owns the guard; only the selection is put away.
  if (!editor_open) guard_->release();
  s_.cloak_overlays();
  s_.overlays_click_through(true);
  if (s_.end_video_region_selection) s_.end_video_region_selection();
}

// ---- editor session ---------------------------------------------------------------------

bool CaptureCommands::caller_owns_session(const std::string& caller) {
  auto l = editor_->session.lock();
  if (!l->has_value()) return false;
  if (caller.rfind("editor_", 0) == 0 && (*l)->window_label != caller) return false;
  return true;
}

Status CaptureCommands::open_editor_from_inplace(double x, double y, double w, double h,
                                                 std::string anns) {
  if (auto e = check_inplace_anns(anns)) return err(*e);
  auto region = s_.snapshot_region(x, y, w, h);
  if (!region) return err("no snapshot — precapture_screen was not called");
  // The in-place bar ends here; the editor draws from the snapshot, not from its crops.
  remove_crop_files();
  Handoff hd;
  hd.image = std::move(region->image);
  hd.scale = region->scale;
  hd.initial_anns = std::move(anns);
  hd.capture_kind = "region";
  s_.overlays_click_through(true);
  return after_capture_dispatch(std::move(hd));
}

Result<std::string> CaptureCommands::get_editor_image_path(const std::string& caller) {
  if (!caller_owns_session(caller)) return err("no active editor session");
  auto l = editor_->session.lock();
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

void CaptureCommands::set_editor_dirty(const std::string& caller, bool dirty) {
  if (!caller_owns_session(caller)) return;
  auto l = editor_->session.lock();
  if (l->has_value()) (*l)->dirty = dirty;
}

void CaptureCommands::end_session(bool hide_first) {
  std::optional<EditorSession> s;
  {
    auto l = editor_->session.lock();
    s = std::move(*l);
    *l = std::nullopt;
  }
  if (!s) return;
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

void CaptureCommands::cancel_editor() { end_session(true); }

std::optional<EditorSession> CaptureCommands::take_editor_session() {
  auto l = editor_->session.lock();
  std::optional<EditorSession> s = std::move(*l);
  *l = std::nullopt;
  return s;
}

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

// ---- completion ------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> CaptureCommands::copy_region_to_clipboard(const imaging::Image& img) {
  auto png = on_blocking_pool("clipboard (blocking launch)",
                              [&]() -> Result<std::vector<std::uint8_t>> {
                                if (img.rgba.size() != img.stride() * static_cast<std::size_t>(img.height))
                                  return err("rgba size mismatch");
                                return s_.copy_rgba_to_clipboard(img);
                              });
  if (!png) {
    if (png.error().rfind("clipboard (blocking launch)", 0) == 0) return png;
    return err("clipboard: " + png.error());
  }
  settings::play_capture_sound();
  (void)s_.show_toast("copy", "");
  return png;
}

void CaptureCommands::index_png_in_background(std::vector<std::uint8_t> png, std::uint32_t w,
                                              std::uint32_t h, std::string kind, double scale) {
  detached(tasks().blocking(), [this, png = std::move(png), w, h, kind = std::move(kind), scale]() mutable {
    IndexRequest req;
    req.uuid = uuid_v4();
    req.bytes = std::move(png);
    req.width = w;
    req.height = h;
    req.scale_factor = scale;
    req.capture_kind = kind;
    s_.index_capture(std::move(req));
  });
}

void CaptureCommands::archive_editor_result(const std::string& caller,
                                            const std::vector<std::uint8_t>& png, std::uint32_t w,
                                            std::uint32_t h, std::optional<std::string> path) {
  IndexRequest req;
  req.width = w;
  req.height = h;
  req.export_path = path;
  bool new_entry = true;
  bool owned = caller_owns_session(caller);
  {
    auto l = editor_->session.lock();
    if (owned && l->has_value()) {
      auto& s = **l;
      if (s.library_uuid && !s.dirty) return;  // a reopened entry that was not edited
      if (!s.result_uuid) {
        s.result_uuid = uuid_v4();
      } else {
        new_entry = false;
      }
      req.uuid = *s.result_uuid;
      req.scale_factor = s.scale;
      req.capture_kind = s.capture_kind;
      req.source_app = s.source_app;
      req.source_title = s.source_title;
    } else {
      owned = false;
    }
  }
  if (!owned) {
    req.uuid = uuid_v4();
    req.capture_kind = "region";
    req.scale_factor = primary_scale();
  }
  if (!new_entry) {
    if (path) {
      library_queue_.post([this, uuid = req.uuid, p = *path] { s_.update_export(uuid, p); });
    }
    return;
  }
  auto job = [this, req = std::move(req), png]() mutable {
    std::optional<std::vector<std::uint8_t>> saved;
    if (req.export_path) saved = read_file(*req.export_path);
    req.bytes = saved ? std::move(*saved) : output::to_png_bytes(png);
    s_.index_capture(std::move(req));
  };
  if (owned)
    library_queue_.post(std::move(job));
  else
    detached(tasks().blocking(), std::move(job));
}

Result<std::optional<std::string>> CaptureCommands::complete_capture(const std::string& caller,
                                                                     std::vector<std::uint8_t> png,
                                                                     bool save_file) {
  auto t0 = Clock::now();
  std::optional<std::string> path;
  std::uint32_t w = 0, h = 0;
  imaging::Image img;
  std::vector<std::uint8_t> saved_png;
  if (save_file) {
    auto d = decode(png);
    if (!d) return err(d.error());
    img = std::move(*d);
    auto docs = s_.documents_dir();
    if (!docs) return err("document_dir: no Documents folder");
    auto saved = s_.save_png_unique(img, *docs / "ScreenCapture");
    if (!saved) return err("save_png: " + saved.error());
    path = saved->path;
    saved_png = std::move(saved->png);
  }
  auto t_save = Clock::now();
  if (path) {
    w = static_cast<std::uint32_t>(img.width);
    h = static_cast<std::uint32_t>(img.height);
    Status clip = s_.copy_saved_png_to_clipboard(*path, saved_png, w, h);
    if (!clip) return err("clipboard 7-fmt: " + clip.error());
  } else {
    auto d = decode(png);
    if (!d) return err("copy-only decode: " + d.error());
    img = std::move(*d);
    auto copied = s_.copy_rgba_to_clipboard(img);
    if (!copied) return err("clipboard copy-only: " + copied.error());
    w = static_cast<std::uint32_t>(img.width);
    h = static_cast<std::uint32_t>(img.height);
  }
  auto t_clip = Clock::now();
  settings::play_capture_sound();
  toast_later(path ? "save" : "copy", path.value_or(""));
  auto save_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t_save - t0).count();
  auto clip_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t_clip - t_save).count();
  L().info("[perf] complete {}×{} save={} | save={}ms clip={}ms total={}ms", w, h, save_file, save_ms,
           clip_ms, ms_since(t0));
  archive_editor_result(caller, png, w, h, path);
  return path;
}

Status CaptureCommands::complete_capture_rgba(const std::map<std::string, std::string>& headers,
                                              const std::string& body, bool raw_body) {
  auto t0 = Clock::now();
  auto w = parse_header_u32(headers, "x-width");
  if (!w) return err(w.error());
  auto h = parse_header_u32(headers, "x-height");
  if (!h) return err(h.error());
  if (!raw_body) return err("expected raw rgba body");
  std::uint64_t expected = std::uint64_t(*w) * *h * 4;
  if (body.size() != expected) return err("clipboard: rgba size mismatch");
  imaging::Image img;
  img.width = static_cast<int>(*w);
  img.height = static_cast<int>(*h);
  img.rgba.assign(body.begin(), body.end());
  double scale = s_.snapshot_scale().value_or(1.0);
  auto png = copy_region_to_clipboard(img);
  if (!png) return err(png.error());
  index_png_in_background(std::move(*png), *w, *h, "region", scale);
  L().info("[perf] complete_rgba {}×{} | native={}ms", *w, *h, ms_since(t0));
  return Status::success();
}

Status CaptureCommands::complete_capture_composite(const std::map<std::string, std::string>& headers,
                                                   const std::string& body, bool raw_body) {
  auto t0 = Clock::now();
  double v[4];
  const char* names[4] = {"x-x", "x-y", "x-w", "x-h"};
  for (int i = 0; i < 4; ++i) {
    auto r = parse_header_f64(headers, names[i]);
    if (!r) return err(r.error());
    v[i] = *r;
  }
  if (!raw_body) return err("expected raw ann-rgba body");
  auto region = s_.snapshot_region(v[0], v[1], v[2], v[3]);
  if (!region) return err(region.error());
  imaging::Image img = std::move(region->image);
  std::uint32_t pw = static_cast<std::uint32_t>(img.width), ph = static_cast<std::uint32_t>(img.height);
  auto blended = on_blocking_pool("composite (blocking launch)", [&]() -> Result<imaging::Image> {
    std::uint64_t expected = std::uint64_t(pw) * ph * 4;
    if (body.size() != expected)
      return err("ann layer " + std::to_string(body.size()) + " bytes != crop " + std::to_string(pw) +
                 "×" + std::to_string(ph) + " (" + std::to_string(expected) + ")");
    blend_annotation_layer(img.rgba, std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    return std::move(img);
  });
  if (!blended) return err(blended.error());
  auto png = copy_region_to_clipboard(*blended);
  if (!png) return err(png.error());
  index_png_in_background(std::move(*png), pw, ph, "region", region->scale);
  L().info("[perf] composite {}×{} | native={}ms", pw, ph, ms_since(t0));
  return Status::success();
}

Status CaptureCommands::copy_snapshot_region(double x, double y, double w, double h) {
  auto t0 = Clock::now();
  auto region = s_.snapshot_region(x, y, w, h);
  if (!region) return err(region.error());
  auto png = copy_region_to_clipboard(region->image);
  if (!png) return err(png.error());
  auto pw = static_cast<std::uint32_t>(region->image.width);
  auto ph = static_cast<std::uint32_t>(region->image.height);
  index_png_in_background(std::move(*png), pw, ph, "region", region->scale);
  L().info("[perf] copy_region {}×{} | total={}ms", pw, ph, ms_since(t0));
  return Status::success();
}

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

Result<std::optional<std::string>> CaptureCommands::save_with_dialog(const std::string& caller,
                                                                     std::vector<std::uint8_t> png) {
  auto t0 = Clock::now();
  auto d = decode(png);
  if (!d) return err(d.error());
  imaging::Image img = std::move(*d);
  std::string name = "Lumivane-" + format_local(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S") + ".png";
  std::string folder = s_.save_folder();
  bool instant = s_.instant_save();
  paths::ensure_dir(folder);
  std::string path;
  if (instant) {
    auto saved = s_.save_png_unique(img, folder);
    if (!saved) {
      toast_failed_save(img);
      return err("instant save_png: " + saved.error());
    }
    path = saved->path;
  } else {
    auto chosen = on_blocking_pool("dialog join", [&]() -> Result<std::optional<std::string>> {
      return s_.png_save_dialog(folder, name);
    });
    if (!chosen) {
      if (chosen.error().rfind("dialog join", 0) == 0) return err(chosen.error());
      return err("dialog join: " + chosen.error());
    }
    if (!chosen->has_value()) return std::optional<std::string>();
    path = **chosen;
    if (path.empty()) return err("path resolve: empty path");
    Status w = s_.write_png(path, img);
    if (!w) return err("write_optimized_png: " + w.error());
  }
  auto t_save = Clock::now();
  settings::play_capture_sound();
  Status clip = s_.copy_image_file_to_clipboard(path, true);
  if (!clip) return err("clipboard 7-fmt: " + clip.error());
  auto t_clip = Clock::now();
  toast_later("save", path);
  auto save_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t_save - t0).count();
  auto clip_ms = std::chrono::duration_cast<std::chrono::milliseconds>(t_clip - t_save).count();
  L().info("[perf] save_with_dialog {}×{} | save={}ms clip={}ms total={}ms", img.width, img.height,
           save_ms, clip_ms, ms_since(t0));
  archive_editor_result(caller, png, static_cast<std::uint32_t>(img.width),
                        static_cast<std::uint32_t>(img.height), path);
  return std::optional<std::string>(path);
}

// ---- window, monitor and all-monitor captures -------------------------------------------

Status CaptureCommands::capture_window_by_hwnd(std::int64_t hwnd) {
  if (s_.video_capture_busy && s_.video_capture_busy()) {
    L().warn("[window-capture] blocked — 동영상 캡처 진행 중 (B-12)");
    return err("E_VIDEO_BUSY");
  }
  if (!guard_->try_take()) return err("E_CAPTURE_BUSY");
  auto frame = on_blocking_pool("window capture (blocking launch)",
                                [&]() -> Result<std::optional<imaging::Image>> { return s_.grab_window(hwnd); });
  if (!frame) {
    guard_->release();
    return err(frame.error());
  }
  if (!frame->has_value()) {
    guard_->release();
    return err("no frame captured (창이 보이지 않거나 캡처 차단됨)");
  }
  Handoff h;
  h.image = std::move(**frame);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hwnd));
  L().info("[window-capture] captured hwnd 0x{} ({}×{})", hex, h.image.width, h.image.height);
  h.scale = primary_scale().value_or(1.0);
  auto src = s_.window_source(hwnd);
  h.source_app = src.app;
  h.source_title = src.title;
  h.capture_kind = "window";
  return after_capture_dispatch(std::move(h));
}

Result<std::string> CaptureCommands::list_windows() {
  auto items = s_.list_windows();
  if (!items) return err(items.error());
  return json::write_list(*items, [](std::string& out, const WindowItem& w) {
    json::Object o(out);
    o.field("hwnd", w.hwnd).field("title", w.title).field("width", w.width).field("height", w.height);
    o.key("app");
    json::write_null(out);
    o.end();
  });
}

Result<std::vector<platform::Monitor>> CaptureCommands::take_guard_with_monitors() {
  if (!guard_->try_take()) return err("E_CAPTURE_BUSY");
  auto m = s_.monitors();
  if (!m.ok() || m.monitors.empty()) {
    guard_->release();
    return err(m.ok() ? std::string("no monitors detected") : "monitor query: " + m.error);
  }
  return std::move(m.monitors);
}

Status CaptureCommands::grab_full_screen(std::uint64_t index) {
  auto monitors = take_guard_with_monitors();
  if (!monitors) return err(monitors.error());
  std::uint64_t used = index;
  if (index >= monitors->size()) {
    used = monitors->size() - 1;
    L().warn("[fullscreen] monitor index {} out of range (0..{}) — clamped to {}", index,
             monitors->size(), used);
  }
  const auto mon = (*monitors)[used];
  auto img = on_blocking_pool("screen copy (blocking launch)", [&]() -> Result<imaging::Image> {
    return s_.copy_screen_rect(mon.x, mon.y, static_cast<std::int32_t>(mon.width),
                               static_cast<std::int32_t>(mon.height));
  });
  if (!img) {
    guard_->release();
    return err(img.error());
  }
  L().info("[fullscreen] captured monitor {} ({}×{} at {},{})", used, mon.width, mon.height, mon.x, mon.y);
  Handoff h;
  h.image = std::move(*img);
  h.scale = mon.scale;
  h.capture_kind = "fullscreen";
  return after_capture_dispatch(std::move(h));
}

Status CaptureCommands::grab_virtual_screen() {
  auto monitors = take_guard_with_monitors();
  if (!monitors) return err(monitors.error());
  std::int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const auto& mon : *monitors) {
    left = std::min<std::int64_t>(left, mon.x);
    top = std::min<std::int64_t>(top, mon.y);
    right = std::max<std::int64_t>(right, std::int64_t(mon.x) + mon.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t(mon.y) + mon.height);
  }
  auto w = static_cast<std::int32_t>(right - left), hgt = static_cast<std::int32_t>(bottom - top);
  double scale = 1.0;
  if (auto i = platform::primary_monitor_index(*monitors)) scale = (*monitors)[*i].scale;
  auto img = on_blocking_pool("screen copy (blocking launch)", [&]() -> Result<imaging::Image> {
    return s_.copy_screen_rect(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), w, hgt);
  });
  if (!img) {
    guard_->release();
    return err(img.error());
  }
  L().info("[virtual-screen] captured all monitors ({}×{} at {},{})", w, hgt, left, top);
  Handoff h;
  h.image = std::move(*img);
  h.scale = scale;
  h.capture_kind = "virtual";
  return after_capture_dispatch(std::move(h));
}

Result<std::string> CaptureCommands::list_monitors() {
  auto m = s_.monitors();
  if (!m.ok()) return err("monitor query: " + m.error);
  auto primary = platform::primary_monitor_index(m.monitors);
  std::string out = "[";
  for (std::size_t i = 0; i < m.monitors.size(); ++i) {
    const auto& mon = m.monitors[i];
    if (i) out += ',';
    bool is_primary = primary && m.monitors[*primary].x == mon.x && m.monitors[*primary].y == mon.y;
    json::Object o(out);
    o.field("index", static_cast<std::uint64_t>(i))
        .field("width", mon.width)
        .field("height", mon.height)
        .field("x", mon.x)
        .field("y", mon.y)
        .field("is_primary", is_primary);
    o.end();
  }
  out += ']';
  return out;
}

}  // namespace lv::capture
