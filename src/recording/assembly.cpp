// The recording core's hooks over the program's real areas.
#include "recording/assembly.h"

#include <filesystem>

#include "archive/db.h"
#include "archive/index.h"
#include "archive/library_view.h"
#include "archive/rows.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "output/allowed_paths.h"
#include "output/clipboard.h"
#include "output/flash.h"
#include "platform/gpu.h"
#include "platform/message.h"
#include "platform/snapshot_services.h"
#include "platform/window_list.h"
#include "platform/windows.h"
#include "recording/frame/frame.h"
#include "recording/log.h"
#include "recording/trace.h"
#include "recording/hw_notice.h"
#include "recording/recording.h"
#include "settings/settings.h"
#include "snapshot/flows.h"
#include "snapshot/snapshot.h"
#include "snapshot/window_list.h"

namespace lv::recording {

namespace {

// The recording frame window as the core sees it: its state and operations.
class WindowFrame : public RecordingFrame {
 public:
  // The value is copied out while the lock is held. A poisoned lock answers an error, so the
  // caller can tell a broken state from nullopt, which only means that no rectangle is set.
  Result<std::optional<VideoRect>> rect() override {
    auto l = frame_state().rect.lock();
    if (l.poisoned()) return err(std::string("rect lock: ") + kPoisonText);
    return *l;
  }
  Result<std::optional<std::int64_t>> capture_hwnd() override {
    auto l = frame_state().capture_hwnd.lock();
    if (l.poisoned()) return err(std::string("capture_hwnd lock: ") + kPoisonText);
    return *l;
  }
  void set_recording(bool r) override { (void)video_overlay_set_recording(r); }
  // A failed layout is only logged: the caller gets no result and carries on.
  void lay_out_for_recording(bool r) override {
    if (Status laid = video_overlay_lay_out_for_recording(r); !laid) L().warn("[recording] frame layout: {}", laid.error());
  }
  bool panel_hidden() override { return frame_state().panel_cut.load(); }
  bool active() override { return frame_state().active.get(); }
  bool region_selecting() override { return frame_state().region_selecting.get(); }
  // Selecting also makes the frame adjustable. Ending the selection clears only region_selecting,
  // so adjustable stays set until something else, such as show_fixed, clears it.
  void begin_region_selection() override {
    frame_state().region_selecting.set(true);
    frame_state().adjustable.set(true);
  }
  void end_region_selection() override { frame_state().region_selecting.set(false); }
  // Puts the frame on a rectangle the user does not adjust, following `window` when one is given.
  // All the frame state is written before the watchdog and the tracker start, so neither can begin
  // on values left by an earlier selection or recording.
  void show_fixed(VideoRect r, std::optional<std::int64_t> window) override {
    auto& st = frame_state();
    st.rect.set(r);
    st.ratio.set(std::nullopt);
    st.active.set(true);
    st.recording.set(false);
    st.region_selecting.set(false);
    st.adjustable.set(false);
    st.capture_hwnd.set(window);
    // fetch_add answers the old count, so the + 1 makes this the new one: a count of 4 becomes 5
    // and the tracker gets 5. Each tracker thus has its own number to compare with the shared
    // count. Without a window the count stays as it is and no tracker starts.
    std::uint64_t epoch = window ? st.tracker_epoch.fetch_add(1) + 1 : 0;
    spawn_video_overlay_watchdog(r);
    if (window)
      hooks().spawn([hwnd = *window, epoch] { track_recorded_window(hwnd, epoch); });
  }
  void stop() override { stop_video_overlay(); }
};
}  // namespace

// Fills one table of callbacks, hands it to the recording core together with the frame, then deals
// with what an interrupted run left on disk. The callbacks capture copies of the platform handles
// they need, not `ctx` itself, so they do not depend on the reference staying valid after this
// returns.
void install_recording(AppContext& ctx) {
  (void)recording_state();
  RecordingHooks h;
  h.emit = [ws = ctx.platform.windows.own](const std::string& event, const std::string& payload) {
    ws->emit_all(event, payload);
  };
  h.index_capture = [](archive::NewEntry e) {
    // Copied first because `e` is moved away on the next line and the lookup still needs the
    // identifier.
    const std::string uuid = e.uuid;
    archive::index_capture(std::move(e));
    // Success is judged by looking the entry up again: true means that the archive now finds a
    // file for this uuid.
    return bool(archive::lookup_capture_file(uuid));
  };
  h.open_saved_preview = [](const std::string& path, bool copied, const std::string& kind,
                            std::optional<std::uint64_t> duration_ms, std::optional<std::string> uuid,
                            const RecordingNotes& notes) {
    auto a = archive::saved_preview_address(path, copied, kind, duration_ms, std::move(uuid));
    a.url += preview_notes_query(notes);
    archive::open_preview_window(a);
  };
  h.open_failed_preview = [](const std::string& stage, const std::string& error) {
    archive::open_failed_preview(stage, error);
  };
  h.copy_file_to_clipboard = [clip = ctx.platform.desktop.clipboard](const std::string& p) {
    return output::copy_file_to_clipboard(*clip, p);
  };
  h.show_capture_flash = [] { output::show_capture_flash(); };
  // What the recording runs on its own (the window tracker's loop, overlays that wait for the
  // main thread) goes to the blocking pool: on the worker pool it would hold a thread for as
  // long as it runs, and a two-core machine has two, which the frame encoders need.
  h.spawn = [](std::function<void()> f) {
    // The catch keeps an exception inside its own task, where it is logged without its text,
    // instead of letting it escape into the pool.
    tasks().blocking().post([f = std::move(f)] {
      try {
        f();
      } catch (...) {
        L().error("[recording] task failed");
      }
    });
  };
  h.monitors = [display = ctx.platform.screen.display] { return display->monitors(); };
  h.window_capture_rect = [dir = ctx.platform.windows.others](std::int64_t id) -> Result<PixelBox> {
    auto w = dir->window(id);
    if (!w) return err("GetWindowRect: BadWindow (invalid Window parameter)");
    // The frame without client-side shadows, so that a recording does not include the transparent
    // margin around the window.
    const auto& f = w->visible_frame;
    // Checked on the 64-bit sizes before they are narrowed. Edges 100, 50, 740, 530 pass and give
    // the box 100, 50, 640 x 480; equal or reversed edges end here.
    if (f.width() <= 0 || f.height() <= 0) return err("E_RECORD_WINDOW_ZERO");
    return PixelBox{f.left, f.top, std::int32_t(f.width()), std::int32_t(f.height())};
  };
  h.window_source = [](std::int64_t id) -> std::pair<std::optional<std::string>, std::optional<std::string>> {
    return snapshot::window_source_info(id);
  };
  h.window_logical_rect = [](std::int64_t id) { return recording::window_logical_rect(id); };
  h.check_hw_video_encoder = [] { return platform::check_hw_video_encoder(); };
  h.show_hw_encoder_notice = [] { show_hw_encoder_notice(); };
  h.gif_settings = []() -> Result<GifSettings> {
    // Before any settings are registered the defaults of GifSettings apply. Afterwards the three
    // values are read under one lock, so they belong to the same state of the settings.
    auto st = states().try_get<settings::SettingsState>();
    if (!st) return GifSettings{};
    auto l = st->settings.lock();
    if (l.poisoned()) return err(std::string("settings lock: ") + kPoisonText);
    return GifSettings{l->gif_fps, l->gif_resolution, l->gif_colors};
  };
  h.archive_month_dir = [](const std::string& kind, std::int64_t ms) { return archive::archive_month_dir(kind, ms); };
  h.unique_archive_path = [](const std::filesystem::path& folder, std::int64_t ms, const std::string& ext) {
    return archive::unique_archive_path(folder, ms, ext);
  };
  // Never a shared temporary folder: the private capture temp folder.
  h.fallback_folder = []() -> std::filesystem::path {
    auto d = paths::capture_temp_dir();
    // An empty path tells the caller that there is no private folder to fall back on.
    return paths::ensure_private_dir(d) ? d : std::filesystem::path();
  };
  h.free_space = [](const std::filesystem::path& p) { return platform::free_space(p); };
  h.create_encoder = [](bool gif) { return create_encoder(gif); };
  h.open_frame_source = [](bool window, std::int64_t id) {
    // A monitor id is capped before it is narrowed to 32 bits: 4294967296 becomes 4294967295,
    // where a plain cast would wrap to 0 and could pick another monitor.
    return window ? platform::open_window_source(id)
                  : platform::open_monitor_source(std::uint32_t(std::min<std::int64_t>(id, UINT32_MAX)));
  };
  h.open_audio = [] { return platform::open_default_output_loopback(); };
  h.precapture_screen = [] { return snapshot::precapture_screen(); };
  h.activate_video_region_overlay = [] { snapshot::activate_video_region_overlay(); };
  h.image_capture_busy = [] {
    // No registered capture state counts as not busy.
    auto g = states().try_get<CaptureInProgress>();
    return g && g->is_held();
  };
  // The status is dropped, since having no preview window to hide is no reason to stop.
  h.hide_preview = [ws = ctx.platform.windows.own] { ws->hide("preview_window"); };
  // True only for exactly "en"; a missing language state, a poisoned lock or any other text
  // answers false.
  h.english = [] {
    auto lang = states().try_get<UiLang>();
    if (!lang) return false;
    auto l = lang->lang.lock();
    return !l.poisoned() && *l == "en";
  };
  // `h` is moved away here, so every hook has to be set above this line.
  give_recording_ports(std::move(h), std::make_shared<WindowFrame>());
  // Before any recording can start: what a crash mid-recording left under a temporary name
  // (the recordings themselves are filed once the library is open).
  {
    const std::filesystem::path root = output::library_root();
    auto fallback = paths::capture_temp_dir();
    std::vector<std::filesystem::path> roots;
    // A relative library root leaves the list empty, and a relative fallback below becomes an
    // empty path: either would otherwise be resolved against the current directory and lead the
    // sweep into unrelated folders.
    if (root.is_absolute()) roots = {root / "Videos", root / "GIFs"};
    const std::filesystem::path fb = fallback.is_absolute() ? fallback : std::filesystem::path();
    // The search comes before the sweep over the same folders, so it sees them as the interrupted
    // run left them.
    find_interrupted_recordings(roots, fb);
    sweep_recording_leftovers(roots, fb);
  }
}

void end_video_region_selection() {
  // Does nothing while no frame is installed.
  if (auto frame = recording_frame()) frame->end_region_selection();
}

// The opposite direction to install_recording: gives the frame's code its way back into the
// recording core.
void link_frame_to_core(FrameCore& core) {
  core.trace = [](const std::string& t) { append_trace_line(t); };
  core.recording_running = [] { return recording_running(); };
  core.stop_inner = [] { stop_inner(); };
  core.window_capture_rect = [](std::int64_t id) -> Result<platform::Rect> {
    // The hooks are looked up on each call, so they must be installed by the time the frame asks
    // for a rectangle, not when it is linked. Errors pass through with their text unchanged.
    auto r = hooks().window_capture_rect(id);
    if (!r) return err(r.error());
    return platform::Rect{r->x, r->y, r->width, r->height};
  };
}

}  // namespace lv::recording
