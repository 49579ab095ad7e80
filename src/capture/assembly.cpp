// The capture commands over the program's real areas: the services of each step filled from the
// snapshot, output, library, settings, screen and windows, and the links back to them.
#include "capture/assembly.h"

#include "archive/index.h"
#include "archive/library_ops.h"
#include "archive/rows.h"
#include "core/background.h"
#include "capture/commands.h"
#include "core/log.h"
#include "core/paths.h"
#include "output/clipboard.h"
#include "output/flash.h"
#include "output/png_output.h"
#include "output/toast.h"
#include "platform/linux/window_grab_xcomposite.h"
#include "platform/snapshot_services.h"
#include "settings/commands.h"
#include "settings/settings.h"
#include "snapshot/flows.h"
#include "snapshot/overlay.h"
#include "snapshot/regions.h"
#include "snapshot/snapshot.h"
#include "snapshot/states.h"
#include "snapshot/window_list.h"

namespace lv::capture {

namespace {

// The pixels come by value, so a caller that moves its buffer in pays for no copy. Nothing is
// checked here: the buffer has to match w x h in RGBA.
imaging::Image image_of(PixelBytes rgba, std::uint32_t w, std::uint32_t h) {
  imaging::Image img;
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  img.rgba = std::move(rgba);
  return img;
}

// The window picker stands over the windows it lists: it leaves the server's picture before
// a window is grabbed (a window's image is drawn from the screen where it was covered) and
// comes back when nothing was captured, for the next choice. True when it was put away.
bool put_away_window_picker(platform::WindowService& ws, platform::ScreenCopier& copier) {
  // False for a missing or hidden picker, so that the caller does not later show one that was not
  // on screen.
  if (!ws.exists("window_picker") || !ws.is_visible("window_picker")) return false;
  // The id is read before hiding, since the wait below needs it to watch the window leave the
  // screen.
  unsigned long id = ws.native_id("window_picker");
  ws.hide("window_picker");
  // Hiding is only a request to the display server, hence the wait of up to one second. A timeout
  // is logged and the grab goes on; without an id there is no wait.
  if (id && !copier.wait_unmapped({id}, std::chrono::milliseconds(1000)))
    log::target("screen_capture_lib::commands::capture").warn("[window-capture] the window picker was still on screen at the grab");
  return true;
}

void bring_back_window_picker(platform::WindowService& ws) {
  // Asked again, because the picker may have been closed while the grab ran.
  if (!ws.exists("window_picker")) return;
  ws.show("window_picker");
  ws.focus("window_picker");
}

// Read anew at each call, so a changed setting counts from the next step on. Before the settings
// state is registered the defaults answer.
settings::Settings current_settings() {
  if (auto s = lv::states().try_get<settings::SettingsState>()) return s->settings.get();
  return settings::default_settings();
}

// The snapshot's part: its regions and scale, the overlays, the video region selection.
void add_snapshot_steps(Services& s, std::shared_ptr<platform::WindowService> windows,
                        std::function<bool()> video_busy) {
  // No value when there is no current snapshot, so callers can tell that from a scale of 1.
  s.snapshot_scale = []() -> std::optional<double> {
    auto snap = snapshot::state<snapshot::SnapshotState>().current();
    if (!snap) return std::nullopt;
    return snap->scale;
  };
  s.snapshot_region = [](double x, double y, double w, double h) -> Result<SnapshotRegion> {
    auto r = snapshot::snapshot_region_rgba(snapshot::state<snapshot::SnapshotState>(), x, y, w, h);
    if (!r.ok()) return err(r.error());
    return SnapshotRegion{image_of(std::move(r->pixels), r->width, r->height), r->scale};
  };
  // The lambda holds its own shared pointer to the window service, which keeps the service alive
  // as long as the steps.
  s.overlays_click_through = [windows](bool through) {
    for (const auto& label : snapshot::overlay_windows()) windows->set_click_through(label, through);
  };
  s.cloak_overlays = [] { snapshot::cloak_overlay_windows(); };
  s.video_capture_busy = std::move(video_busy);
  // The recording area ends a video region selection through the snapshot links.
  s.end_video_region_selection = [] {
    // The link is looked up at the call, not here, so the recording area may set it after the
    // commands are built. An unset link does nothing.
    if (auto end = snapshot::capture_links().end_video_region_selection) end();
  };
}

// The output steps: flash, files, clipboard, toasts, the shutter sound.
void add_output_steps(Services& s, AppContext& ctx) {
  s.show_capture_flash = [] { output::show_capture_flash(); };
  // The image is encoded before the folder is touched, so a failed encoding leaves no file. The
  // bytes go back with the path, and the clipboard step can take them without encoding again.
  s.save_png_unique = [](const imaging::Image& img, const std::filesystem::path& folder) -> Result<SavedPng> {
    auto png = output::encode_png(img);
    if (!png) return err(png.error());
    auto r = output::save_bytes_unique(*png, folder);
    if (!r) return err(r.error());
    return SavedPng{std::move(*r), std::move(*png)};
  };
  s.write_png = [](const std::filesystem::path& p, const imaging::Image& img) { return output::write_png(p, img); };
  s.write_private_png = [](const std::filesystem::path& p, const imaging::Image& img) {
    return output::write_private_png(p, img);
  };
  auto clip = ctx.platform.desktop.clipboard;
  s.copy_image_file_to_clipboard = [clip](const std::string& path, bool entries) {
    return output::copy_image_file_to_clipboard(*clip, path, entries);
  };
  s.copy_saved_png_to_clipboard = [clip](const std::string& path, const std::vector<std::uint8_t>& png,
                                         std::uint32_t w, std::uint32_t h) {
    return output::copy_png_file_to_clipboard(*clip, path, png, static_cast<int>(w), static_cast<int>(h), true);
  };
  s.copy_rgba_to_clipboard = [clip](const imaging::Image& img) {
    return output::copy_rgba_to_clipboard(*clip, img.rgba, static_cast<std::uint32_t>(img.width),
                                          static_cast<std::uint32_t>(img.height));
  };
  s.show_toast = [](const std::string& kind, const std::string& path) {
    return output::show_toast(kind, path);
  };
  // Holds a reference to the context, which therefore has to outlive the commands.
  s.play_capture_sound = [&ctx] { settings::play_capture_sound(ctx); };
}

// The library: filing, the export path of an entry, the entries the editor reopens.
void add_library_steps(Services& s) {
  s.index_capture = [](archive::NewEntry e) -> FilingStart {
    // Filing (the thumbnail, the row) waits while the next capture is on its road.
    background::Scope background_work;
    // The scope above is opened before this wait and lasts until the lambda returns, so the whole
    // filing counts as background work.
    background::yield_to_capture();
    switch (archive::index_capture(std::move(e), archive::Notice::ByCaller)) {
      case archive::FirstTry::Filed: return FilingStart::filed;
      case archive::FirstTry::Waiting: return FilingStart::waiting;
      case archive::FirstTry::WaitingInMemory: return FilingStart::waiting_in_memory;
      // Leaves the switch for the return below it, which also answers for a value that no case
      // names.
      case archive::FirstTry::NotFiled: break;
    }
    return FilingStart::not_filed;
  };
  s.update_export = [](const std::string& uuid, const std::string& path) { archive::update_export(uuid, path); };
  // Only the fields the editor needs are taken from the library's answer; a failed lookup passes
  // its error on.
  s.library_image = [](const std::string& uuid) -> Result<LibraryImage> {
    auto r = archive::editor_source(uuid);
    if (!r) return err(r.error());
    auto& e = *r;
    return LibraryImage{e.archive_path, e.capture_kind, e.scale_factor, e.source_app, e.source_title};
  };
}

// What the settings decide, the folders, the save dialog.
void add_settings_steps(Services& s, AppContext& ctx) {
  s.edit_mode = [] { return std::string(settings::edit_mode_name(current_settings().edit_mode)); };
  s.save_folder = [] { return current_settings().save_folder; };
  s.instant_save = [] { return current_settings().instant_save; };
  s.documents_dir = []() -> std::optional<std::filesystem::path> {
    auto d = paths::special_dir(paths::Special::Documents);
    // An empty path means that there is no such folder; it becomes "no value", so nobody joins a
    // file name to an empty path.
    if (d.empty()) return std::nullopt;
    return d;
  };
  s.temp_dir = [] { return paths::capture_temp_dir(); };
  // Three answers have to stay apart: an error when the dialog fails or the choice is not a local
  // path, a success without a value when the user cancels, and a success with the chosen path.
  s.png_save_dialog = [d = ctx.platform.desktop.dialogs](const std::string& folder, const std::string& name)
      -> Result<std::optional<std::string>> {
    auto chosen = d->save_png(folder, name);
    if (!chosen) return err(chosen.error());
    const platform::FileChoice& choice = chosen.value();
    if (choice.outcome == platform::FileChoice::Outcome::Cancelled) return std::optional<std::string>();
    if (choice.outcome == platform::FileChoice::Outcome::NotLocal) return err("path resolve: " + choice.error);
    return std::optional<std::string>(choice.path);
  };
}

// The screen and other programs' windows.
void add_screen_steps(Services& s, AppContext& ctx) {
  s.monitors = [display = ctx.platform.screen.display] { return display->monitors(); };
  s.copy_screen_rect = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) -> Result<imaging::Image> {
    auto r = snapshot::copy_screen_rect(x, y, w, h);
    if (!r.ok()) return err(r.error());
    return image_of(std::move(r->rgba), r->width, r->height);
  };
  // One grabber is made at start and serves each window grab. It is shared because a std::function
  // has to be copyable.
  auto grabber = std::shared_ptr<platform::WindowGrabber>(platform::linux_x11::make_window_grabber());
  // The order matters: own windows are turned away before the picker is touched, the picker leaves
  // the screen before the grab, and it returns before any failure is reported. An error means that
  // the grab failed; a success without an image means that there was nothing to grab.
  s.grab_window = [grabber, copier = ctx.platform.screen.copier, ws = ctx.platform.windows.own](std::int64_t hwnd) -> Result<std::optional<imaging::Image>> {
    // Only other programs' current client windows; a stale handle gives no frame.
    auto own = snapshot::own_window_ids();
    if (std::find(own.begin(), own.end(), hwnd) != own.end()) return std::optional<imaging::Image>();
    const bool picker_away = put_away_window_picker(*ws, *copier);
    auto r = grabber->grab(hwnd, std::chrono::seconds(2));
    // After a successful grab the picker stays hidden, as the capture moves on.
    if (picker_away && (!r.ok() || !*r)) bring_back_window_picker(*ws);
    if (!r.ok()) return err(r.error());
    if (!*r) return std::optional<imaging::Image>();
    auto& f = **r;
    // The picture is the box the window list shows for it, inside the grabbed top level.
    if (auto box = snapshot::listed_window_box(hwnd)) {
      // The listed box is intersected with the grabbed frame. With a box from 100 to 900 and a
      // frame at x 90 that is 820 wide, l is 100 and rr is min(900, 910) = 900: a cut 800 wide,
      // starting 10 pixels into the frame.
      std::int64_t l = std::max<std::int64_t>(box->left, f.x), t = std::max<std::int64_t>(box->top, f.y);
      // Widened to 64 bits before adding, so a position near the 32-bit limit cannot overflow.
      std::int64_t rr = std::min<std::int64_t>(box->right, std::int64_t(f.x) + f.width);
      std::int64_t b = std::min<std::int64_t>(box->bottom, std::int64_t(f.y) + f.height);
      // Cuts only when the two overlap and the overlap is smaller than the frame. As it lies
      // inside the frame, equal sizes mean the whole frame, which is then moved out below without
      // a copy.
      if (rr > l && b > t && (rr - l != f.width || b - t != f.height)) {
        auto w = std::uint32_t(rr - l), h = std::uint32_t(b - t);
        // The cut starts relative to the frame's corner. Neither offset is negative, because l and
        // t are at least f.x and f.y.
        auto cut = snapshot::crop_rgba(f.rgba, f.width, std::uint32_t(l - f.x), std::uint32_t(t - f.y), w, h);
        return std::optional<imaging::Image>(image_of(std::move(cut), w, h));
      }
    }
    return std::optional<imaging::Image>(image_of(std::move(f.rgba), f.width, f.height));
  };
  s.window_source = [](std::int64_t hwnd) {
    auto [app, title] = snapshot::window_source_info(hwnd);
    return WindowSource{app, title};
  };
  s.list_windows = []() -> Result<std::vector<WindowItem>> {
    auto r = snapshot::enumerate_windows();
    if (!r.ok()) return err(r.error());
    std::vector<WindowItem> out;
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    for (const auto& e : *r)
      out.push_back({e.hwnd, e.title, static_cast<std::uint32_t>(std::max(0, e.width)),
                     static_cast<std::uint32_t>(std::max(0, e.height))});
    return out;
  };
}

// An editor window that goes takes its session with it.
void follow_editor_windows(const std::shared_ptr<platform::WindowService>& windows,
                           const std::shared_ptr<CaptureCommands>& cmd) {
  // The commands own the window service, and this callback is handed to that service. A strong
  // pointer here would close a circle that keeps both alive.
  std::weak_ptr<CaptureCommands> weak_cmd = cmd;
  if (windows) {
    windows->on_destroyed([weak_cmd](const std::string& label) {
      // True only for labels that begin with "editor_"; other windows closing leave the session
      // alone.
      if (label.rfind("editor_", 0) != 0) return;
      // The locked pointer keeps the commands alive for the length of the call.
      if (auto c = weak_cmd.lock()) c->editor_window_destroyed(label);
    });
  }
}

}  // namespace

// What the snapshot area asks of the capture commands: the editor session, the full-screen
// grabs and the handoff of a captured image.
snapshot::CaptureLinks snapshot_links(std::weak_ptr<CaptureCommands> weak) {
  // The links hold the commands weakly and lock them at each call. Once the commands are gone,
  // taking the session gives none, cancelling does nothing, and the grabs and the handoff return
  // an error.
  snapshot::CaptureLinks links;
  links.take_editor_session = [weak]() -> std::optional<snapshot::TakenEditorSession> {
    auto c = weak.lock();
    if (!c) return std::nullopt;
    auto s = c->take_editor_session();
    if (!s) return std::nullopt;
    // Only the image path and the window label cross over; the rest of the taken session ends
    // here.
    return snapshot::TakenEditorSession{s->image_path, s->window_label};
  };
  links.cancel_editor = [weak] {
    if (auto c = weak.lock()) c->cancel_editor();
  };
  links.grab_full_screen = [weak](std::uint32_t index) -> Status {
    auto c = weak.lock();
    if (!c) return err("capture unavailable");
    return c->grab_full_screen(index);
  };
  links.grab_virtual_screen = [weak]() -> Status {
    auto c = weak.lock();
    if (!c) return err("capture unavailable");
    return c->grab_virtual_screen();
  };
  links.after_capture_dispatch = [weak](snapshot::CapturedImage img) -> Status {
    auto c = weak.lock();
    if (!c) return err("capture unavailable");
    // Annotations and source window stay unset, as the snapshot's image brings neither.
    Handoff h;
    h.image = std::move(img.image);
    h.scale = img.scale;
    h.capture_kind = img.kind;
    return c->after_capture_dispatch(std::move(h));
  };
  return links;
}

std::shared_ptr<CaptureCommands> install_capture_commands(AppContext& ctx, std::function<bool()> video_busy) {
  auto guard = lv::states().try_get<CaptureInProgress>();
  // A guard that is already registered is reused, so everyone who holds it sees the same capture
  // in progress. Replacing it would split that state in two.
  if (!guard) {
    lv::states().emplace<CaptureInProgress>();
    guard = lv::states().try_get<CaptureInProgress>();
  }
  lv::states().emplace<EditorState>();
  auto editor = lv::states().try_get<EditorState>();
  auto windows = ctx.platform.windows.own.share();

  Services s;
  add_snapshot_steps(s, windows, std::move(video_busy));
  add_output_steps(s, ctx);
  add_library_steps(s);
  add_settings_steps(s, ctx);
  add_screen_steps(s, ctx);

  // The services are moved in, so every step has to be added before this line.
  auto cmd = std::make_shared<CaptureCommands>(std::move(s), guard, editor, windows);
  bind_commands(cmd);
  // Comes last, because it needs the finished commands to point the callback at.
  follow_editor_windows(windows, cmd);
  return cmd;
}

}  // namespace lv::capture
