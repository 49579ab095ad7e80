// The assembly of a real run: every area's own code wired into the shell's services, over the
// program's one context.
#include "app/wiring.h"

#include "app/assembly/ocr.h"
#include "app/assembly/settings.h"
#include "app/display_fit.h"
#include "app/entry_flows.h"
#include "app/lifecycle.h"
#include "app/log.h"
#include "app/self_update.h"
#include "app/states.h"
#include "app/tray_menu.h"
#include "app/window_helpers.h"
#include "archive/commands.h"
#include "archive/cleanup.h"
#include "archive/db.h"
#include "archive/hooks.h"
#include "archive/library_ops.h"
#include "archive/library_view.h"
#include "archive/setup.h"
#include "capture/capture.h"
#include "capture/assembly.h"
#include "commands/dispatch.h"
#include "commands/framework.h"
#include "core/files.h"
#include "diagnostics/commands.h"
#include "diagnostics/feedback.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "core/task_runtime.h"
#include "ocr/commands.h"
#include "ocr/result_window.h"
#include "ocr/worker.h"
#include "output/clipboard.h"
#include "output/commands.h"
#include "output/screen.h"
#include "recording/assembly.h"
#include "recording/commands.h"
#include "recording/frame/commands.h"
#include "recording/frame/frame.h"
#include "recording/frame/state.h"
#include "recording/recording.h"
#include "platform/autostart.h"
#include "platform/dialog.h"
#include "platform/snapshot_services.h"
#include "platform/windows.h"
#include "platform/toolkit.h"
#include "runtime/main_loop.h"
#include "scroll_capture/assembly.h"
#include "settings/commands.h"
#include "settings/settings.h"
#include "snapshot/commands.h"
#include "snapshot/display_watch.h"
#include "snapshot/element_worker.h"
#include "snapshot/flows.h"
#include "snapshot/overlay.h"
#include "snapshot/snapshot.h"
#include "snapshot/states.h"
#include "snapshot/window_list.h"
#include "webview/webkit_windows.h"

namespace lv::app {

namespace {

// The capture commands, once bound: the library, bound before them, asks them for the
// editor's entries, and the flows reach them for the tray's window captures.
struct CaptureLink {
  std::shared_ptr<capture::CaptureCommands> commands;
};

// The flows the areas provide.
class WiredFlows final : public Flows {
 public:
  WiredFlows(AppContext& ctx, std::shared_ptr<CaptureLink> capture) : ctx_(ctx), capture_(std::move(capture)) {}
  Status precapture_screen() override { return snapshot::precapture_screen(); }
  void activate_region_overlay() override { snapshot::activate_region_overlay(); }
  void restart_region_selection() override { snapshot::restart_region_selection(); }
  void run_full_screen_grab(std::uint64_t m) override {
    snapshot::monitor_capture_task(static_cast<std::uint32_t>(std::min<std::uint64_t>(m, UINT32_MAX)));
  }
  void capture_monitor_during_selection(std::uint64_t m) override {
    snapshot::monitor_capture_over_editor_task(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(m, UINT32_MAX)));
  }
  void run_virtual_screen_grab() override { snapshot::all_monitors_capture_task(); }
  void capture_all_monitors_during_selection() override {
    snapshot::all_monitors_capture_over_editor_task();
  }
  void cancel_then_open_window_picker() override { snapshot::window_picker_over_editor_task(); }
  void prewarm_uia_worker() override { snapshot::prewarm_uia_worker(); }
  void build_scroll_picker(double x, double y, double w, double h) override {
    scroll::build_scroll_picker_window(x, y, w, h);
  }
  void build_window_picker(const std::string& url, const std::string& title) override {
    snapshot::build_window_picker_window(url, title);
  }
  Result<std::vector<WindowEntry>> enumerate_windows() override {
    auto r = snapshot::enumerate_windows();
    if (!r.ok()) return err(r.error());
    std::vector<WindowEntry> out;
    for (auto& e : *r) {
      WindowEntry w{e.title, e.hwnd, std::nullopt};
      if (auto icon = snapshot::window_icon_image(e.hwnd)) {
        platform::TrayImage t;
        t.width = static_cast<int>(icon->width);
        t.height = static_cast<int>(icon->height);
        t.rgba = std::move(icon->rgba);
        w.icon = std::move(t);
      }
      out.push_back(std::move(w));
    }
    return out;
  }
  void open_archive_window() override { archive::open_archive_window(); }
  bool region_selecting() override { return recording::recording_frame()->region_selecting(); }
  bool frame_active() override { return recording::recording_frame()->active(); }
  bool recording() override { return recording::recording_running(); }
  bool recording_panel_hidden() override { return recording::recording_frame()->panel_hidden(); }
  void stop_recording() override { (void)recording::stop_recording(); }
  void start_video_region() override { recording::start_video_region(); }
  void start_video_fullscreen(std::uint64_t m) override { recording::start_video_fullscreen(m); }
  Status start_video_window(std::int64_t hwnd) override {
    return recording::start_video_window(hwnd);
  }
  std::uint64_t primary_monitor_index() override { return recording::primary_monitor_index(); }
  void stop_video_overlay() override { recording::recording_frame()->stop(); }
  void hand_off_clipboard() override { output::hand_off_clipboard_for_exit(*ctx_.platform.desktop.clipboard); }
  void capture_window_from_tray(std::int64_t hwnd) override {
    auto c = capture_->commands;
    if (!c) return log_unavailable("capture_window_from_tray");
    auto st = c->capture_window_by_hwnd(hwnd);
    if (!st.ok()) L().warn("[tray-window] capture failed: {}", st.error());
  }

 private:
  AppContext& ctx_;
  std::shared_ptr<CaptureLink> capture_;
};

// What the library asks of its neighbours: its view of the settings, the editor's entries
// (the capture commands, bound after the library's), and the preview window's icon.
archive::Hooks library_hooks(std::shared_ptr<CaptureLink> capture) {
  archive::Hooks h;
  h.read_auto_delete = []() -> std::optional<archive::AutoDeleteSetting> {
    auto st = lv::states().try_get<settings::SettingsState>();
    if (!st) return std::nullopt;
    auto l = st->settings.lock();
    if (l.poisoned()) return std::nullopt;
    return archive::AutoDeleteSetting{l->archive_auto_delete, l->archive_threshold_gb};
  };
  // The library's clean-up spares the entries an open editor works on.
  h.try_editor_uuids = [capture]() -> std::optional<std::vector<std::string>> {
    auto c = capture->commands;
    if (!c) return std::vector<std::string>();
    return c->try_editor_uuids();
  };
  h.preview_icon = [](const std::string& label) { set_window_icon(label); };
  return h;
}

ipc::Handler bind_commands(AppContext& ctx, const std::shared_ptr<CaptureLink>& capture) {
  bind_app_commands();
  assembly::bind_settings(ctx);
  output::bind_output_commands(ctx);
  archive::bind_archive_commands(ctx, library_hooks(capture));
  recording::bind_recording_commands();
  recording::bind_frame_commands();
  diagnostics::bind_feedback_commands(ctx);
  assembly::bind_ocr(ctx);
  capture->commands = capture::install_capture_commands(ctx, [] { return video_capture_busy(); });
  // The overlay, built (and rebuilt by its recovery) in the snapshot area, wears our icon; a
  // display change asks the shell for the main window's re-fit.
  snapshot::SnapshotLinks snapshot_links{.capture = capture::snapshot_links(capture->commands),
                                         .window_icon = [](const std::string& label) { set_window_icon(label); },
                                         .refit = [] { schedule_main_window_refit(); }};
  snapshot_links.capture.end_video_region_selection = [] { recording::end_video_region_selection(); };
  snapshot::bind_snapshot_commands(ctx, std::move(snapshot_links));
  scroll::install_scroll_capture(capture->commands->services());
  recording::install_recording(ctx);
  return commands::handler();
}
}  // namespace

ipc::Handler make_command_dispatcher(AppContext& ctx) { return bind_commands(ctx, std::make_shared<CaptureLink>()); }

Services make_real_services(AppContext& ctx, std::shared_ptr<webview::WebKitWindows> web) {
  Services s;
  auto capture = std::make_shared<CaptureLink>();
  s.windows = ctx.platform.windows.own.share();
  s.when_page_painted = [web](const std::string& label, int limit_ms, std::function<void()> done) {
    web->when_page_painted(label, limit_ms, std::move(done));
  };
  for (const auto& d : archive::library_file_dirs()) web->allow_asset_dir(d);
  // The pages show what was saved where it was saved: the captures and recordings in the save
  // folder of the moment, nothing else it holds, and only while the folder keeps its checks
  // (a link in its path may have been turned elsewhere since it was chosen).
  web->allow_asset_files_in(
      []() -> std::filesystem::path {
        auto st = states().try_get<settings::SettingsState>();
        if (!st) return {};
        return st->settings.lock()->save_folder;
      },
      {".png", ".gif", ".mp4"},
      // Only for a file of those types directly in the folder: these checks read the
      // user's folder settings.
      [](const std::filesystem::path& folder) { return settings::check_save_folder(folder.string()).ok(); });
  archive::finalize_deletions_of_closed_windows(*ctx.platform.windows.own);
  // The shell's side of the pages' framework operations.
  auto save_folder = [] {
    auto st = states().try_get<settings::SettingsState>();
    return st ? st->settings.get().save_folder : std::string();
  };
  auto check_update = [] { return self_update::offer_json(self_update::check(self_update::deployment_settings())); };
  framework::Hooks shell{.restart = restart_app, .check_update = check_update, .save_folder = save_folder};
  web->set_ipc_handler(framework::with_framework_operations(ctx, std::move(shell), bind_commands(ctx, capture)));
  web->set_ipc_body_caps(commands::body_caps());
  web->set_loop_callback([](const runtime::LoopEvent& e) {
    // An exit request (the last window gone) ends the process at once; nothing else of
    // the loop's events concerns the program here.
    if (e.kind == runtime::LoopEvent::Kind::ExitRequested) exit_now(0);
  });
  s.hotkeys = ctx.platform.windows.hotkeys.share();
  s.tray = ctx.platform.desktop.tray.share();
  s.autostart = ctx.platform.desktop.autostart.share();
  s.display = ctx.platform.screen.display.share();
  s.settings = make_settings_port();
  s.flows = std::make_shared<WiredFlows>(ctx, capture);
  s.spawn = [](std::function<void()> f) {
    tasks().spawn([f = std::move(f)] { run_guarded("app task", f); });
  };
  s.post_main = [](std::function<void()> f) {
    return runtime::post_or_run([f = std::move(f)] { run_guarded("main-thread task", f); });
  };
  s.exit = [](int code) { exit_now(code); };
  s.setup.register_area_states = register_setup_area_states;
  s.setup.open_library_and_workers = [&ctx] { open_library_and_workers(ctx); };
  s.setup.start_display_watcher = start_display_watcher;
  // The overlay's recovery rebuilds it with the snapshot area's builder: use the same one.
  // A capture made before the deferred pre-warm has built the overlay already.
  s.setup.prewarm_overlay_window = [&ctx] {
    if (ctx.platform.windows.own->exists(snapshot::kOverlayLabel)) return;
    snapshot::prewarm_overlay_window();
  };
  s.setup.check_crash_report = [&ctx] { diagnostics::check_crash_report(ctx); };
  return s;
}

void register_run_states() {
  register_shell_states();
  snapshot::register_snapshot_states();
  output::register_output_states();
  ocr::register_ocr_states();
  // EditorState is registered by the capture area's own assembly.
}

void register_setup_area_states() {  // VideoRecordingState is registered with the recording commands.
  recording::FrameCore core;
  core.exclude_from_capture = [](const std::string& label) { return exclude_from_capture(label); };
  recording::link_frame_to_core(core);
  recording::register_frame_state(std::move(core));
}

// The temporary files of saves that a crash interrupted (PNG files, the autostart entry), in
// the folders those saves go to, and the in-place crop files of an earlier run.
static void clear_interrupted_saves() {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders = {paths::capture_temp_dir()};
  if (fs::path c = paths::config_home(); !c.empty()) folders.push_back(c / "autostart");
  if (auto st = states().try_get<settings::SettingsState>()) folders.emplace_back(st->settings.get().save_folder);
  if (fs::path docs = paths::special_dir(paths::Special::Documents); !docs.empty())
    folders.push_back(docs / "ScreenCapture");
  // An interrupted recording's file is kept: it is filed once the library is open.
  auto recording = [](const std::string& name) { return bool(recording::interrupted_recording_name(name)); };
  for (const auto& f : folders)
    if (f.is_absolute()) files::remove_stale_temps(f, recording);
  // The in-place crops of a capture that a crash ended.
  if (fs::path t = paths::capture_temp_dir(); t.is_absolute() && files::check_own_folder(t)) {
    if (auto n = capture::remove_crop_leftovers(t))
      L().info("[setup] removed {} crop files left by an earlier run", n);
  }
}

void open_library_and_workers(AppContext& ctx) {
  clear_interrupted_saves();
  // A library that opens only later (the filings retry it) starts its workers then.
  if (!archive::open_library([engines = ctx.platform.media.ocr.share()] {
        ocr::spawn_ocr_worker(engines);
        archive::start_library_background();
      })) {
    L().warn("[setup] 아카이브 DB 초기화 실패(아카이브 비활성, 계속 진행): {}", "open_library failed");
    return;
  }
  L().info("[setup] 캡처 아카이브 DB 준비 완료");
  ocr::spawn_ocr_worker(ctx.platform.media.ocr.share());
  archive::start_library_background();
  tasks().blocking().post([] { run_guarded("recording recovery", [] { recording::recover_interrupted_recordings(); }); });
}

void start_display_watcher() {
  snapshot::spawn_display_watcher();
}

}  // namespace lv::app
