/*
 * Drives the capture commands against a World whose services are lambdas that record what they are
 * asked to do. A test sets World's fields, takes the guard where a selection would already hold
 * it, calls a command, and then checks the log, the guard, the editor session and the files on
 * disk. Filings and toasts run on other threads, so the records share the mutex m, and a test
 * waits with wait_indexed(), wait_library_idle() or finish() before it relies on them. Reopen
 * extends World with library entries for the tests that open a stored picture again.
 */
#include "capture/capture.h"
#include "capture/pixels.h"

#include <gtest/gtest.h>
#include "support/wait.h"

#include <fstream>
#include <map>
#include <mutex>

#include "platform/fake/fake_windows.h"
#include "settings/store.h"
#include "snapshot/regions.h"
#include "support/sounds.h"
#include "support/temp_home.h"

namespace lv::capture {
namespace {

namespace fs = std::filesystem;

// Red holds x and green holds y, so a pixel of a crop tells where it was cut: the first pixel of a
// crop at 10, 20 reads 10, 20. The values wrap at 256, so in a wider image x = 300 reads 44.
imaging::Image pattern(int w, int h) {
  imaging::Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 50;
      p[3] = 255;
    }
  return img;
}

std::vector<std::uint8_t> png_of(const imaging::Image& img) { return *imaging::encode_png(img); }

// The other areas, recorded.
struct World {
  // Declared before save_folder, whose initial value is built from it; members are initialised in
  // the order of declaration. It is also destroyed after the members below.
  test::TempHome home;
  // Guards the records that background jobs write: log, indexed, exports and clipped_png. It is
  // not recursive, so code that holds it must not call note(), logged(), count_prefix() or
  // toasts().
  std::mutex m;
  // Empty means that no screen has been frozen, and the region service then answers "no snapshot".
  std::optional<SnapshotRegion> snapshot;
  std::string edit_mode = "hybrid";
  bool instant = true;
  fs::path save_folder = home.root() / "Pictures/Lumivane";
  std::vector<std::string> log;  // "flash", "toast:save:<path>", "clip-file:<path>", ...
  test::TestContext t;
  test::Sounds sounds{t};
  // What the commands filed, in the order it arrived from the blocking pool.
  std::vector<archive::NewEntry> indexed;
  std::vector<std::pair<std::string, std::string>> exports;
  // The outer optional says whether the test set an answer, the inner one whether a file was
  // chosen. Unset and set to an empty inner value both act as a cancelled dialog.
  std::optional<std::optional<std::string>> dialog_answer;
  bool fail_clipboard = false;
  struct Clipped {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0, height = 0;
  };
  Clipped clipped_png;  // what the saved-file clipboard writer was handed
  Result<std::vector<platform::Monitor>> monitors = std::vector<platform::Monitor>{{0, 0, 1920, 1080, 1.0, true, "A"}};
  // Resetting it makes a window grab succeed without a frame, which is a different case from a
  // grab that returns an error.
  std::optional<imaging::Image> window_frame = pattern(30, 20);
  std::shared_ptr<platform::fake::FakeWindows> windows = std::make_shared<platform::fake::FakeWindows>();
  std::shared_ptr<CaptureInProgress> guard = std::make_shared<CaptureInProgress>();
  std::shared_ptr<EditorState> editor = std::make_shared<EditorState>();
  std::map<std::string, LibraryImage> library;  // live image entries by uuid
  bool library_off = false;
  FilingStart filing = FilingStart::filed;  // how the first try of every filing goes
  std::function<FilingStart()> slow_filing;  // when set, the first try's word comes from it
  // Declared last and so destroyed first, while the mutex and the records its callbacks write to
  // still exist.
  std::unique_ptr<CaptureCommands> cmd;

  void note(std::string s) {
    std::lock_guard<std::mutex> l(m);
    log.push_back(std::move(s));
  }
  // Matches a whole entry and not a prefix, so "toast:error:" is found only when the path was
  // empty. It answers for this moment; for something a background job notes, wait first.
  bool logged(const std::string& s) {
    std::lock_guard<std::mutex> l(m);
    return std::find(log.begin(), log.end(), s) != log.end();
  }
  int count_prefix(const std::string& p) {
    std::lock_guard<std::mutex> l(m);
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](auto& s) { return s.rfind(p, 0) == 0; }));
  }

  // The callbacks capture this and read the fields when they are called. A test can therefore
  // change edit_mode, monitors or fail_clipboard between two commands and the next command sees
  // the new value.
  World() {
    Services s;
    s.snapshot_scale = [this]() -> std::optional<double> {
      if (!snapshot) return std::nullopt;
      return snapshot->scale;
    };
    // Coordinates come in logical units and the cut is in pixels: at scale 2.0 a region of 20×10
    // gives an image of 40×20. The scale travels with the crop.
    s.snapshot_region = [this](double x, double y, double w, double h) -> Result<SnapshotRegion> {
      if (!snapshot) return err("no snapshot");
      // The snapshot area's own cut of a logical region.
      auto r = snapshot::physical_region(snapshot->image.width, snapshot->image.height, snapshot->scale, x, y, w, h);
      return SnapshotRegion{imaging::crop(snapshot->image, r.x, r.y, r.width, r.height), snapshot->scale};
    };
    s.overlays_click_through = [this](bool t) { note(t ? "through" : "solid"); };
    s.cloak_overlays = [this] { note("cloak"); };
    s.end_video_region_selection = [this] { note("video-region-off"); };
    s.video_capture_busy = [] { return false; };
    s.show_capture_flash = [this] { note("flash"); };
    s.save_png_unique = [this](const imaging::Image& img, const fs::path& folder) -> Result<SavedPng> {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return err(ec.message());
      // Tries Lumivane-test.png, then Lumivane-test-1.png and so on until a name is free. Tests
      // rely on these fixed names to know where a capture went.
      for (int n = 0;; ++n) {
        fs::path p = folder / ("Lumivane-test" + (n ? "-" + std::to_string(n) : std::string()) + ".png");
        if (fs::exists(p)) continue;
        std::ofstream out(p, std::ios::binary);
        if (!out) return err("cannot write " + p.string());
        auto png = png_of(img);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) return err("cannot write " + p.string());
        note("saved:" + p.string());
        // Hands back the encoded bytes along with the path, so that the clipboard and the library
        // can be given what was written without reading the file.
        return SavedPng{p.string(), png};
      }
    };
    s.write_png = [](const fs::path& p, const imaging::Image& img) -> Status {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      auto png = png_of(img);
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      // A stream that failed to open ignores the write and stays failed, so this one check covers
      // opening as well as writing.
      if (!out) return err("write failed");
      return Status::success();
    };
    s.write_private_png = s.write_png;
    s.copy_image_file_to_clipboard = [this](const std::string& path, bool entries) -> Status {
      if (fail_clipboard) return err("busy");
      // The prefix records which value the entries flag had, as the path alone would not show it.
      note(std::string(entries ? "clip-file:" : "clip-image:") + path);
      return Status::success();
    };
    s.copy_saved_png_to_clipboard = [this](const std::string& path, const std::vector<std::uint8_t>& png,
                                           std::uint32_t w, std::uint32_t h) -> Status {
      if (fail_clipboard) return err("busy");
      note("clip-file:" + path);
      // Taken only after note() has returned, because note() locks the same mutex and would block
      // against it.
      std::lock_guard<std::mutex> l(m);
      clipped_png = {png, w, h};
      return Status::success();
    };
    s.copy_rgba_to_clipboard = [this](const imaging::Image& img) -> Result<std::vector<std::uint8_t>> {
      if (fail_clipboard) return err("busy");
      note("clip-rgba:" + std::to_string(img.width) + "x" + std::to_string(img.height));
      return png_of(img);
    };
    s.play_capture_sound = [this] { sounds.play(); };
    s.show_toast = [this](const std::string& kind, const std::string& path) -> Status {
      note("toast:" + kind + ":" + path);
      return Status::success();
    };
    s.index_capture = [this](archive::NewEntry r) {
      {
        // The lock covers just the push and is released before slow_filing runs. That function may
        // block until the test opens a gate, and the test calls logged() while it waits; holding m
        // here would stop both.
        std::lock_guard<std::mutex> l(m);
        indexed.push_back(std::move(r));
      }
      return slow_filing ? slow_filing() : filing;
    };
    s.update_export = [this](const std::string& uuid, const std::string& path) {
      std::lock_guard<std::mutex> l(m);
      exports.emplace_back(uuid, path);
    };
    s.edit_mode = [this] { return edit_mode; };
    s.save_folder = [this] { return save_folder.string(); };
    s.instant_save = [this] { return instant; };
    s.documents_dir = [this]() -> std::optional<fs::path> { return home.root() / "Documents"; };
    s.temp_dir = [this] { return home.root() / ".cache/screen-capture-tool/temp"; };
    s.png_save_dialog = [this](const std::string& folder, const std::string& name)
        -> Result<std::optional<std::string>> {
      // Nine characters are exactly "Lumivane-". The rest of the suggested name is left out, so a
      // test can compare the entry with a fixed text.
      note("dialog:" + folder + ":" + name.substr(0, 9));
      return dialog_answer.value_or(std::nullopt);
    };
    s.monitors = [this] { return monitors; };
    s.copy_screen_rect = [this](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)
        -> Result<imaging::Image> {
      note("copy:" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "x" + std::to_string(h));
      return imaging::Image(w, h);
    };
    s.grab_window = [this](std::int64_t) -> Result<std::optional<imaging::Image>> { return window_frame; };
    s.window_source = [](std::int64_t) { return WindowSource{"gedit", "notes.txt"}; };
    s.list_windows = []() -> Result<std::vector<WindowItem>> {
      return std::vector<WindowItem>{{0x1e00007, "Title \"q\"", 800, 600}};
    };
    s.library_image = [this](const std::string& uuid) -> Result<LibraryImage> {
      if (library_off) return err("ArchiveDb 미초기화");
      auto it = library.find(uuid);
      if (it == library.end()) return err("not found: Query returned no rows");
      return it->second;
    };
    cmd = std::make_unique<CaptureCommands>(s, guard, editor, windows);
  }
  // cmd is null when finish() has already run. Otherwise filings may still be under way, and they
  // call back into this World, so they have to end before its members go.
  ~World() {
    if (cmd) cmd->wait_library_idle();
    tasks().blocking().post([] {});
  }
  // Every detached job of the commands (toasts, filings) has ended.
  void finish() {
    // After this cmd is null, so a test calls finish() after its last command and then reads the
    // records.
    cmd->wait_library_idle();
    cmd.reset();
  }
  // The toasts in the order they were shown, with the other entries left out, so that a test can
  // compare the whole sequence and notice one too many.
  std::vector<std::string> toasts() {
    std::lock_guard<std::mutex> l(m);
    std::vector<std::string> out;
    for (const auto& e : log)
      if (e.rfind("toast:", 0) == 0) out.push_back(e);
    return out;
  }
  // Filing runs on the blocking pool; wait for it.
  void wait_indexed(std::size_t n) {
    // Returns as soon as n entries are there, and more may still follow. A test that must prove
    // there was no further filing uses wait_library_idle() instead.
    EXPECT_TRUE(lv::test::eventually([&] {
      std::lock_guard<std::mutex> l(m);
      return indexed.size() >= n;
    })) << "filed fewer than "
        << n;
  }
  bool sounded() { return sounds.sounded(); }
  bool silent() { return sounds.silent(); }
  // An empty string stands for no open session, which several tests use as their check that the
  // editor is gone.
  std::string editor_label() {
    auto l = editor->session.lock();
    return l->has_value() ? (*l)->window_label : "";
  }
};

TEST(ConfirmCapture, WithoutSnapshotChangesNothing) {
  World w;
  // A selection on screen already holds the guard when it is confirmed, so the tests take it by
  // hand before they call the command.
  w.guard->try_take();
  Status st = w.cmd->confirm_capture(0, 0, 10, 10);
  EXPECT_EQ(st.error(), "no snapshot — precapture_screen was not called");
  EXPECT_TRUE(w.guard->is_held());
  // Not even the overlay was touched: the command gave up before its first call to a recording
  // service.
  EXPECT_TRUE(w.log.empty());
}

TEST(ConfirmCapture, InstantSaveSavesCopiesSoundsToastsFilesAndFreesTheGuard) {
  World w;
  w.edit_mode = "instant_save";
  w.snapshot = SnapshotRegion{pattern(200, 100), 1.0};
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(10, 20, 30, 40));
  EXPECT_FALSE(w.guard->is_held());
  std::string saved = (w.save_folder / "Lumivane-test.png").string();
  EXPECT_TRUE(w.logged("through"));
  EXPECT_TRUE(w.logged("flash"));
  EXPECT_TRUE(w.logged("clip-file:" + saved));
  EXPECT_TRUE(w.sounded());
  EXPECT_TRUE(w.logged("cloak"));
  w.wait_indexed(1);
  // wait_indexed(1) is also content with more than one, so the exact number is checked separately.
  ASSERT_EQ(w.indexed.size(), 1u);
  const auto& r = w.indexed[0];
  EXPECT_EQ(r.meta.capture_kind, "region");
  EXPECT_EQ(r.meta.export_path, saved);
  EXPECT_EQ(r.meta.width, 30u);
  EXPECT_EQ(r.meta.height, 40u);
  const auto* filed = std::get_if<archive::source::Bytes>(&r.source);  // not a copy of the file
  ASSERT_TRUE(filed);
  EXPECT_FALSE(filed->data.empty());
  // The saved pixels are the snapshot's.
  std::ifstream in(saved, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto img = imaging::decode_png(bytes);
  ASSERT_TRUE(img);
  // The crop began at 10, 20 and pattern() stores x in red and y in green, so its first pixel
  // reads 10 and 20.
  EXPECT_EQ(img->pixel(0, 0)[0], 10);
  EXPECT_EQ(img->pixel(0, 0)[1], 20);
  // The clipboard and the library get the very bytes written, and the library the pixels
  // for its thumbnail: nothing is read back from the file.
  EXPECT_TRUE(w.clipped_png.png == bytes);
  EXPECT_EQ(w.clipped_png.width, 30u);
  EXPECT_EQ(w.clipped_png.height, 40u);
  EXPECT_TRUE(filed->data == bytes);
  ASSERT_TRUE(filed->picture);
  EXPECT_TRUE(filed->picture->rgba == img->rgba);
}

TEST(ConfirmCapture, TheSoundFollowsTheSetting) {
  World w;
  w.edit_mode = "instant_save";
  w.snapshot = SnapshotRegion{pattern(20, 20), 1.0};
  settings::Settings quiet = settings::default_settings();
  quiet.sound_enabled = false;
  auto state = settings::install_settings_state(quiet);
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 5, 5));
  ASSERT_TRUE(w.logged("flash"));
  // Changed in the shared state while the same commands object stays in use. The second capture
  // can only sound if the setting is read anew and not kept from the start.
  state->settings.lock()->sound_enabled = true;
  EXPECT_TRUE(w.silent());
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 5, 5));
  EXPECT_EQ(w.sounds.wait_for(2), 2);
}

TEST(ConfirmCapture, UnwritableSaveFolderKeepsTheImageOnTheClipboardAndSaysSo) {
  World w;
  w.edit_mode = "instant_save";
  w.snapshot = SnapshotRegion{pattern(20, 20), 1.0};
  // A plain file stands where a folder is needed, so creating the save folder fails whatever
  // rights the user running the tests has.
  test::write_file(w.home.root() / "blocker", "x");
  w.save_folder = w.home.root() / "blocker" / "sub";
  w.guard->try_take();
  Status st = w.cmd->confirm_capture(0, 0, 5, 5);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("instant save_png: ")) << st.error();
  EXPECT_TRUE(w.logged("clip-rgba:5x5"));
  EXPECT_TRUE(w.logged("toast:error:E_SAVE_FAILED_ON_CLIPBOARD"));
  EXPECT_TRUE(w.silent());
  EXPECT_FALSE(w.guard->is_held());
  EXPECT_TRUE(w.logged("cloak"));
  // The picture is on the clipboard, but without a saved file this road files nothing in the
  // library.
  EXPECT_TRUE(w.indexed.empty());
  // When the clipboard fails too, the toast says only that saving failed.
  World v;
  v.edit_mode = "instant_save";
  v.snapshot = SnapshotRegion{pattern(20, 20), 1.0};
  // This path lies inside the home of w. v is declared later and so destroyed earlier, which keeps
  // the blocking file in place while v uses it.
  v.save_folder = w.save_folder;
  v.fail_clipboard = true;
  v.guard->try_take();
  ASSERT_FALSE(v.cmd->confirm_capture(0, 0, 5, 5));
  EXPECT_TRUE(v.logged("toast:error:"));
  EXPECT_FALSE(v.logged("toast:error:E_SAVE_FAILED_ON_CLIPBOARD"));
}

TEST(EditorSession, OpensWindowKeepsGuardAndEndsOnce) {
  World w;
  w.snapshot = SnapshotRegion{pattern(1000, 800), 1.0};
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 800, 600));
  // The hand-over passes the guard from the selection to the editor session. It stays taken until
  // that session ends, so no other capture can start meanwhile.
  EXPECT_TRUE(w.guard->is_held());
  std::string label = w.editor_label();
  ASSERT_TRUE(label.starts_with("editor_"));
  auto win = w.windows->window(label);
  ASSERT_TRUE(win);
  EXPECT_EQ(win->options.url, "/?mode=editor");
  EXPECT_EQ(win->options.title, "캡처 편집");
  EXPECT_EQ(win->bounds.w, 1000);
  EXPECT_EQ(win->bounds.h, 758);
  EXPECT_TRUE(win->visible);
  EXPECT_TRUE(w.logged("cloak"));  // nothing of the overlay stays above the editor

  auto info = w.cmd->get_editor_image_path(label);
  ASSERT_TRUE(info);
  // "editor_" has seven characters. What follows is the stamp that the window label shares with
  // the name of the temporary picture.
  std::string stamp = label.substr(7);
  std::string temp = (w.home.root() / ".cache/screen-capture-tool/temp" / ("editor_temp_" + stamp + ".png")).string();
  EXPECT_EQ(*info, "{\"path\":\"" + temp + "\",\"width\":800,\"height\":600,\"scale\":1.0,\"initial_anns\":null}");
  EXPECT_TRUE(fs::exists(temp));

  // Another editor window is not the session's: it sees no session.
  EXPECT_EQ(w.cmd->get_editor_image_path("editor_1").error(), "no active editor session");
  // Closing goes by label: a call from a window that does not own the session ends nothing and
  // leaves the guard taken.
  w.cmd->close_editor("editor_1");
  EXPECT_TRUE(w.guard->is_held());

  w.cmd->close_editor(label);
  EXPECT_FALSE(w.guard->is_held());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(w.windows->exists(label));
  EXPECT_EQ(w.cmd->get_editor_image_path(label).error(), "no active editor session");
  // A second close finds nothing: a new selection's guard is left alone.
  w.guard->try_take();
  // Releasing the guard is tied to ending a session and not to the call itself. Otherwise a
  // repeated close would free the guard that a new selection has just taken.
  w.cmd->close_editor(label);
  EXPECT_TRUE(w.guard->is_held());
}

// Copy in the text-recognition result window closes the editor the text came from, but
// never one with unsaved changes.
TEST(EditorSession, ResultWindowClosesOnlyAnUneditedEditor) {
  World w;
  w.snapshot = SnapshotRegion{pattern(400, 300), 1.0};
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 200, 100));
  std::string label = w.editor_label();
  w.cmd->set_editor_dirty(label, true);
  // "ocr_result" is not the session's label, yet unlike "editor_1" in the test above it may close
  // the editor. The dirty flag decides: while it is set, the window, the session and the guard all
  // stay.
  w.cmd->close_editor("ocr_result");
  EXPECT_TRUE(w.windows->exists(label));
  EXPECT_TRUE(w.guard->is_held());
  EXPECT_TRUE(w.cmd->get_editor_image_path(label));
  w.cmd->set_editor_dirty(label, false);
  w.cmd->close_editor("ocr_result");
  EXPECT_FALSE(w.windows->exists(label));
  EXPECT_FALSE(w.guard->is_held());
}

TEST(EditorSession, InPlaceAnnotationsAlwaysOpenTheEditorAndTitleBarCloseCleansUp) {
  World w;
  // With this mode confirm_capture would save at once and open no window. A hand-over from the
  // in-place bar opens the editor all the same.
  w.edit_mode = "instant_save";
  w.snapshot = SnapshotRegion{pattern(100, 100), 2.0};
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->open_editor_from_inplace(5, 5, 20, 10, "[]"));
  std::string label = w.editor_label();
  ASSERT_FALSE(label.empty());
  auto info = w.cmd->get_editor_image_path(label);
  // The region of 20×10 logical units at scale 2.0 is reported as 40×20 pixels, and the
  // annotations come back as a quoted JSON string.
  EXPECT_NE(info->find("\"width\":40,\"height\":20,\"scale\":2.0,\"initial_anns\":\"[]\""), std::string::npos) << *info;
  // A second hand-off while the editor is open is refused and leaves the session's guard.
  Status busy = w.cmd->confirm_capture(0, 0, 5, 5);
  EXPECT_EQ(busy.error(), "E_CAPTURE_BUSY");
  EXPECT_TRUE(w.guard->is_held());
  // Esc on the overlay while the editor owns the guard keeps it held.
  w.cmd->cancel_capture();
  EXPECT_TRUE(w.guard->is_held());
  // The user closes the window with its title bar.
  w.windows->close(label);
  // World does not connect the fake windows to the commands, so the destroy event is passed on by
  // hand. Reopen makes that connection itself.
  w.cmd->editor_window_destroyed(label);
  EXPECT_FALSE(w.guard->is_held());
  EXPECT_TRUE(w.logged("cloak"));
  EXPECT_EQ(w.editor_label(), "");
}

TEST(EditorSession, FailedWindowBuildReleasesEverything) {
  World w;
  w.snapshot = SnapshotRegion{pattern(10, 10), 1.0};
  w.windows->fail_create = "no display";
  w.guard->try_take();
  EXPECT_EQ(w.cmd->confirm_capture(0, 0, 5, 5).error(), "no display");
  EXPECT_FALSE(w.guard->is_held());
  EXPECT_EQ(w.editor_label(), "");
  EXPECT_TRUE(w.logged("cloak"));
  // The folder itself exists, since fs::is_empty would throw otherwise, but no temporary picture
  // is left in it after the failed window build.
  EXPECT_TRUE(fs::is_empty(w.home.root() / ".cache/screen-capture-tool/temp"));
}

TEST(CompleteCapture, OneSessionFilesOneEntryAndLaterSavesOnlyUpdateItsExportPath) {
  World w;
  w.snapshot = SnapshotRegion{pattern(50, 50), 1.0};
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 10, 10));
  std::string label = w.editor_label();
  auto png = png_of(pattern(10, 10));

  auto a = w.cmd->complete_capture(label, png, false);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->has_value());
  EXPECT_TRUE(w.logged("clip-rgba:10x10"));
  // The session remembers that it has been filed. The second copy adds no entry, and the save that
  // follows only sends its path to the entry made by the first copy.
  auto b = w.cmd->complete_capture(label, png, false);
  auto c = w.cmd->complete_capture(label, png, true);
  ASSERT_TRUE(c && c->has_value());
  EXPECT_TRUE(c->value().starts_with((w.home.root() / "Documents/ScreenCapture").string()));
  // Waits for all filings to end and not for the first one, because the point is that no second
  // one arrives.
  w.cmd->wait_library_idle();
  ASSERT_EQ(w.indexed.size(), 1u);
  EXPECT_EQ(w.indexed[0].meta.capture_kind, "region");
  ASSERT_EQ(w.exports.size(), 1u);
  EXPECT_EQ(w.exports[0].first, w.indexed[0].uuid);
  EXPECT_EQ(w.exports[0].second, c->value());
}

// What each road's toast says, by how the first try of its filing went: a capture the
// library cannot take yet is never announced as complete; a copy says it was copied, and the
// notice follows it.
TEST(ExportToast, ACaptureTheLibraryCannotTakeYetGetsTheNoticeInsteadOfComplete) {
  // Four roads times four filing results give 16 cases, each with a World of its own so that no
  // toast carries over.
  enum class Road {
    instant_save,
    editor_save,
    editor_copy,
    raw_copy
  };
  for (Road road : {Road::instant_save, Road::editor_save, Road::editor_copy, Road::raw_copy}) {
    for (FilingStart filing :
         {FilingStart::filed, FilingStart::waiting, FilingStart::waiting_in_memory, FilingStart::not_filed}) {
      // The tens digit names the road, so numbers in the twenties belong to editor_copy; the rest
      // is the value of the filing result.
      SCOPED_TRACE(static_cast<int>(road) * 10 + static_cast<int>(filing));
      World w;
      w.filing = filing;
      w.snapshot = SnapshotRegion{pattern(50, 50), 1.0};
      // Stays empty on the two copy roads, and this is what picks the expected toasts below.
      std::string saved;
      if (road == Road::instant_save) {
        w.edit_mode = "instant_save";
        w.guard->try_take();
        ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 10, 10));
        saved = (w.save_folder / "Lumivane-test.png").string();
      } else if (road == Road::raw_copy) {
        std::map<std::string, std::string> h = {{"x-width", "2"}, {"x-height", "1"}};
        // Two pixels by one at four bytes each make the body of 8 bytes. This road needs neither a
        // snapshot nor the guard.
        ASSERT_TRUE(w.cmd->complete_capture_rgba(h, std::string(8, '\x7f'), true));
      } else {
        w.guard->try_take();
        ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 10, 10));
        auto done = w.cmd->complete_capture(w.editor_label(), png_of(pattern(10, 10)), road == Road::editor_save);
        ASSERT_TRUE(done);
        saved = done->value_or("");
      }
      // Toasts are shown by detached jobs. Comparing the full list is meaningful only once those
      // have ended.
      w.finish();
      const bool waits = filing == FilingStart::waiting || filing == FilingStart::waiting_in_memory;
      std::vector<std::string> expected;
      // A copy is announced first and a notice follows, a different one for a capture that waits
      // in memory. A saved file gets a single toast, and both waiting results share the same
      // notice there. not_filed brings no notice on either road.
      if (saved.empty()) {
        expected.push_back("toast:copy:");
        if (filing == FilingStart::waiting) expected.push_back("toast:library_pending:");
        if (filing == FilingStart::waiting_in_memory) expected.push_back("toast:library_unsaved:");
      } else {
        // Saved: on disk whatever became of the library copy.
        expected.push_back(waits ? "toast:library_pending:" + saved : "toast:save:" + saved);
      }
      EXPECT_EQ(w.toasts(), expected);
    }
  }
}

// The filing's first try has not answered within the toast's wait: the capture's own toast
// shows, and the notice replaces it once the try says the capture waits.
TEST(ExportToast, AFilingSlowerThanTheToastsWaitStillGetsItsNotice) {
  World w;
  w.edit_mode = "instant_save";
  w.snapshot = SnapshotRegion{pattern(50, 50), 1.0};
  std::mutex gate_m;
  std::condition_variable gate_cv;
  bool open = false;
  // Holds the filing's first try at the gate until the test opens it, so the toast's wait runs out
  // however fast the machine is.
  w.slow_filing = [&] {
    std::unique_lock<std::mutex> l(gate_m);
    gate_cv.wait(l, [&] { return open; });
    return FilingStart::waiting;
  };
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 10, 10));
  const std::string saved = (w.save_folder / "Lumivane-test.png").string();
  ASSERT_TRUE(lv::test::eventually([&] { return w.logged("toast:save:" + saved); })) << "no toast while the filing is slow";
  // The gate is still shut, so nothing can know yet that the capture waits.
  EXPECT_FALSE(w.logged("toast:library_pending:" + saved));
  {
    // The flag changes under the mutex the waiter uses. Without it the change could fall between
    // the waiter's test and its sleep, and the notification would be lost.
    std::lock_guard<std::mutex> l(gate_m);
    open = true;
  }
  gate_cv.notify_all();
  // Also needed for lifetime: the filing refers to the gate's mutex and condition variable, which
  // are destroyed before w because they were declared after it.
  w.finish();
  EXPECT_EQ(w.toasts(), (std::vector<std::string>{"toast:save:" + saved, "toast:library_pending:" + saved}));
}

TEST(CompleteCapture, ReopenedEntryNotEditedIsNotFiledAgainAndBadBytesAreRefused) {
  World w;
  w.snapshot = SnapshotRegion{pattern(50, 50), 1.0};
  w.guard->try_take();
  ASSERT_TRUE(w.cmd->confirm_capture(0, 0, 10, 10));
  std::string label = w.editor_label();
  // Makes the session look like one opened from the library. The session lock lasts only for this
  // statement and is free again when complete_capture is called.
  w.editor->session.lock()->value().library_uuid = "lib-1";
  ASSERT_TRUE(w.cmd->complete_capture(label, png_of(pattern(4, 4)), false));
  w.cmd->wait_library_idle();
  // The session is unedited and already has an entry, so copying from it adds no second one,
  // though the copy still sounds.
  EXPECT_TRUE(w.indexed.empty());
  EXPECT_TRUE(w.sounded());

  std::vector<std::uint8_t> junk = {1, 2, 3};
  // The copy and the save road decode the bytes separately, and the start of the message tells
  // which of them refused.
  EXPECT_TRUE(w.cmd->complete_capture(label, junk, false).error().starts_with("copy-only decode: "));
  EXPECT_EQ(w.cmd->complete_capture(label, junk, true).error(), "decode: unknown image format");
  w.fail_clipboard = true;
  EXPECT_EQ(w.cmd->complete_capture(label, png_of(pattern(4, 4)), false).error(), "clipboard copy-only: busy");
}

TEST(RawCompletion, HeadersBodiesAndSizesAreCheckedBeforeAnything) {
  World w;
  std::map<std::string, std::string> h = {{"x-width", "2"}, {"x-height", "1"}};
  std::string body(8, '\x7f');
  EXPECT_EQ(w.cmd->complete_capture_rgba(h, body, false).error(), "expected raw rgba body");
  // 9 bytes against the 2 × 1 × 4 = 8 that the headers announce.
  EXPECT_EQ(w.cmd->complete_capture_rgba(h, body + "x", true).error(), "clipboard: rgba size mismatch");
  EXPECT_EQ(w.cmd->complete_capture_rgba({{"x-width", "+2"}}, body, true).error(),
            "missing/invalid header x-height");
  // Without a snapshot the image is still copied and filed at scale 1.
  ASSERT_TRUE(w.cmd->complete_capture_rgba(h, body, true));
  EXPECT_TRUE(w.logged("clip-rgba:2x1"));
  EXPECT_TRUE(w.logged("toast:copy:"));
  w.wait_indexed(1);
  EXPECT_EQ(w.indexed[0].meta.scale_factor, 1.0);

  std::map<std::string, std::string> c = {{"x-x", "1"}, {"x-y", "1"}, {"x-w", "2"}};
  EXPECT_EQ(w.cmd->complete_capture_composite(c, "", false).error(), "missing/invalid header x-h");
  c["x-h"] = "2";
  // The empty layer would be wrong as well, but the missing snapshot is reported first: the
  // headers are checked, then the snapshot, then the size of the layer.
  EXPECT_EQ(w.cmd->complete_capture_composite(c, "", true).error(), "no snapshot");
  w.snapshot = SnapshotRegion{pattern(10, 10), 1.0};
  // The crop of 2×2 pixels needs 2 × 2 × 4 = 16 bytes of annotation layer; one byte less is
  // refused.
  EXPECT_EQ(w.cmd->complete_capture_composite(c, std::string(15, '\0'), true).error(),
            "ann layer 15 bytes != crop 2×2 (16)");
  // A transparent layer gives the snapshot's own pixels.
  ASSERT_TRUE(w.cmd->complete_capture_composite(c, std::string(16, '\0'), true));
  w.wait_indexed(2);
  auto img = imaging::decode_png(std::get<archive::source::Bytes>(w.indexed[1].source).data);
  ASSERT_TRUE(img);
  // The crop starts at 1, 1, so its first pixel has red 1, and its pixel at 1, 1 comes from 2, 2
  // and has green 2.
  EXPECT_EQ(img->pixel(0, 0)[0], 1);
  EXPECT_EQ(img->pixel(1, 1)[1], 2);
}

TEST(SnapshotRegions, CopyAndCrop) {
  World w;
  EXPECT_EQ(w.cmd->copy_snapshot_region(0, 0, 5, 5).error(), "no snapshot");
  EXPECT_EQ(w.cmd->crop_snapshot_region(0, 0, 5, 5).error(), "no snapshot");
  w.snapshot = SnapshotRegion{pattern(20, 10), 1.0};
  // From x = 15 the 20 pixel wide snapshot has 5 columns left, so a width of 10 becomes 5, and a
  // height of 0 becomes 1.
  auto p = w.cmd->crop_snapshot_region(15, 5, 10, 0);  // clamped, 1 pixel high
  ASSERT_TRUE(p);
  EXPECT_TRUE(fs::path(*p).filename().string().starts_with("inplace_crop_"));
  std::ifstream in(*p, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(imaging::png_size(bytes), std::make_pair(5, 1));
  auto p2 = w.cmd->crop_snapshot_region(0, 0, 1, 1);
  EXPECT_NE(*p, *p2);  // unique even within one millisecond
  // The capture ends: its crops are drawn, none is left behind.
  w.cmd->cancel_capture();
  EXPECT_FALSE(fs::exists(*p));
  EXPECT_FALSE(fs::exists(*p2));
  // The in-place bar handing over to the editor ends them too.
  auto p3 = w.cmd->crop_snapshot_region(0, 0, 2, 2);
  ASSERT_TRUE(p3);
  ASSERT_TRUE(w.cmd->open_editor_from_inplace(0, 0, 2, 2, "[]"));
  EXPECT_FALSE(fs::exists(*p3));

  w.fail_clipboard = true;
  EXPECT_EQ(w.cmd->copy_snapshot_region(0, 0, 5, 5).error(), "clipboard: busy");
  EXPECT_TRUE(w.silent());
  w.fail_clipboard = false;
  ASSERT_TRUE(w.cmd->copy_snapshot_region(0, 0, 5, 5));
  w.wait_indexed(1);
  EXPECT_EQ(w.indexed[0].meta.capture_kind, "region");
  // A copied region is filed without an export path, since no file was saved for the user.
  EXPECT_FALSE(w.indexed[0].meta.export_path);
}

// What a crash left: crop files go, links among them as links; anything else stays.
TEST(SnapshotRegions, CropLeftoversOfAnEarlierRunAreRemoved) {
  test::TempHome home;
  const fs::path dir = home.root() / "temp", outside = home.root() / "outside.png";
  fs::create_directories(dir / "inplace_crop_3.png");  // a folder of that name: not ours to empty
  test::write_file(dir / "inplace_crop_1718000000000.png", "png");
  test::write_file(dir / "inplace_crop_1718000000001.png.tmp", "half");
  test::write_file(dir / "editor_temp_1.png", "editor");
  test::write_file(outside, "elsewhere");
  fs::create_symlink(outside, dir / "inplace_crop_2.png");
  // Two names qualify: the plain crop file and the link. The folder, the name ending in .tmp, and
  // the editor's picture do not.
  EXPECT_EQ(remove_crop_leftovers(dir), 2u);
  EXPECT_FALSE(fs::exists(dir / "inplace_crop_1718000000000.png"));
  // symlink_status looks at the link itself. fs::exists on the plain path follows it, and would
  // also say no for a link left behind without its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "inplace_crop_2.png")));
  EXPECT_EQ(test::read_file(outside), "elsewhere");
  EXPECT_TRUE(fs::is_directory(dir / "inplace_crop_3.png"));
  EXPECT_TRUE(fs::exists(dir / "inplace_crop_1718000000001.png.tmp"));
  EXPECT_TRUE(fs::exists(dir / "editor_temp_1.png"));
  // A folder that does not exist counts as nothing to remove and not as an error.
  EXPECT_EQ(remove_crop_leftovers(home.root() / "missing"), 0u);
}

TEST(SaveWithDialog, CancelChangesNothingAndInstantSaveNeedsNoDialog) {
  World w;
  auto png = png_of(pattern(6, 6));
  w.instant = false;
  auto r = w.cmd->save_with_dialog("overlay_main", png);
  ASSERT_TRUE(r);
  // Cancelling is a success without a path, so a caller has to test the inner value as well before
  // using it.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(w.count_prefix("dialog:" + w.save_folder.string() + ":Lumivane-"), 1);
  EXPECT_TRUE(w.silent());

  fs::path chosen = w.home.root() / "chosen.png";
  w.dialog_answer = std::optional<std::string>(chosen.string());
  r = w.cmd->save_with_dialog("overlay_main", png);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, chosen.string());
  EXPECT_TRUE(fs::exists(chosen));
  EXPECT_TRUE(w.logged("clip-file:" + chosen.string()));
  w.wait_indexed(1);
  EXPECT_EQ(w.indexed[0].meta.export_path, chosen.string());

  w.instant = true;
  r = w.cmd->save_with_dialog("overlay_main", png);
  ASSERT_TRUE(r && r->has_value());
  // Still the two dialogs from the calls above: the instant save opened none.
  EXPECT_EQ(w.count_prefix("dialog:"), 2);
  EXPECT_EQ(w.cmd->save_with_dialog("overlay_main", {9, 9}).error(), "decode: unknown image format");
}

// The clipboard comes before the sound on every road: a refused clipboard ends the save
// with the file written and nothing announced or filed.
TEST(SaveWithDialog, ARefusedClipboardEndsItBeforeTheSound) {
  World w;
  w.fail_clipboard = true;
  EXPECT_EQ(w.cmd->save_with_dialog("overlay_main", png_of(pattern(6, 6))).error(), "clipboard 7-fmt: busy");
  // The file stays on disk although the command reports an error, because writing comes before the
  // clipboard.
  EXPECT_TRUE(fs::exists(w.save_folder / "Lumivane-test.png"));
  EXPECT_TRUE(w.silent());
  EXPECT_EQ(w.count_prefix("toast:"), 0);
  w.fail_clipboard = false;
  ASSERT_TRUE(w.cmd->save_with_dialog("overlay_main", png_of(pattern(6, 6))));
  w.wait_indexed(1);
  std::lock_guard<std::mutex> l(w.m);
  ASSERT_EQ(w.indexed.size(), 1u);
  // The refused save left Lumivane-test.png behind, so the next free name ends in -1.
  EXPECT_EQ(w.indexed[0].meta.export_path, (w.save_folder / "Lumivane-test-1.png").string());
}

TEST(WindowAndScreenCaptures, GuardsClampsAndBoundingBox) {
  World w;
  w.edit_mode = "instant_save";
  // Here the guard belongs to some other capture. Commands that start a capture themselves must
  // find it free, whereas confirm_capture expects it to be taken already.
  w.guard->try_take();
  EXPECT_EQ(w.cmd->capture_window_by_hwnd(42).error(), "E_CAPTURE_BUSY");
  EXPECT_EQ(w.cmd->grab_full_screen(0).error(), "E_CAPTURE_BUSY");
  w.guard->release();

  w.window_frame.reset();
  EXPECT_EQ(w.cmd->capture_window_by_hwnd(42).error(), "no frame captured (창이 보이지 않거나 캡처 차단됨)");
  // The command took the guard itself, so it also has to give it back when there is no frame;
  // otherwise later captures would stay blocked.
  EXPECT_FALSE(w.guard->is_held());
  w.window_frame = pattern(30, 20);
  ASSERT_TRUE(w.cmd->capture_window_by_hwnd(42));
  w.wait_indexed(1);
  EXPECT_EQ(w.indexed[0].meta.capture_kind, "window");
  EXPECT_EQ(w.indexed[0].meta.source_app, "gedit");
  EXPECT_EQ(w.indexed[0].meta.source_title, "notes.txt");

  // One monitor lies left of the origin, which makes the shared rectangle start at a negative x.
  // Neither is marked as primary.
  w.monitors = std::vector<platform::Monitor>{{-1920, 0, 1920, 1080, 1.0, false, "L"}, {0, 0, 2560, 1440, 2.0, false, "R"}};
  ASSERT_TRUE(w.cmd->grab_full_screen(3));  // clamped to the last monitor
  EXPECT_TRUE(w.logged("copy:0,0,2560x1440"));
  ASSERT_TRUE(w.cmd->grab_virtual_screen());
  // From x = -1920 to 2560 is 4480 pixels, and the height is that of the taller monitor, 1440.
  EXPECT_TRUE(w.logged("copy:-1920,0,4480x1440"));
  // Both monitors came in unmarked, yet the list names one as primary: the one whose corner is at
  // 0, 0.
  EXPECT_EQ(*w.cmd->list_monitors(),
            "[{\"index\":0,\"width\":1920,\"height\":1080,\"x\":-1920,\"y\":0,\"is_primary\":false},"
            "{\"index\":1,\"width\":2560,\"height\":1440,\"x\":0,\"y\":0,\"is_primary\":true}]");
  // The window number 0x1e00007 is written in decimal, 31457287, and the quotes in the title are
  // escaped.
  EXPECT_EQ(*w.cmd->list_windows(),
            "[{\"hwnd\":31457287,\"title\":\"Title \\\"q\\\"\",\"width\":800,\"height\":600,\"app\":null}]");
  w.monitors = std::vector<platform::Monitor>{};
  EXPECT_EQ(w.cmd->grab_virtual_screen().error(), "no monitors detected");
  EXPECT_FALSE(w.guard->is_held());
}

// ---- reopening a library entry in the editor -----------------------------------------

struct Reopen : World {
  std::string file = (home.root() / "Pictures/Lumivane/Images/shot.png").string();
  Reopen() {
    test::write_file(file, std::string());
    auto png = png_of(pattern(64, 48));
    // clang-format off
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    // clang-format on
    library["lib"] = LibraryImage{file, std::string("window"), 2.0, std::string("code"), std::string("main.cpp")};
    library["bare"] = LibraryImage{file, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    library["gone"] = LibraryImage{(home.root() / "nope.png").string(), std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt};
    std::string junk = (home.root() / "junk.png").string();
    test::write_file(junk, "not an image");
    library["junk"] = LibraryImage{junk, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // The real wiring: a destroyed editor window reaches the capture commands at once.
    windows->on_destroyed([this](const std::string& label) { cmd->editor_window_destroyed(label); });
  }
  // Opens a first editor (a fresh capture) and marks it dirty or not.
  std::string open_first(bool dirty) {
    snapshot = SnapshotRegion{pattern(100, 80), 1.0};
    guard->try_take();
    EXPECT_TRUE(cmd->confirm_capture(0, 0, 50, 40));
    std::string label = editor_label();
    cmd->set_editor_dirty(label, dirty);
    return label;
  }
  std::string image_path() {
    auto l = editor->session.lock();
    return l->has_value() ? (*l)->image_path : "";
  }
  // Empty both without a session and for a session that began as a fresh capture.
  std::optional<std::string> library_uuid() {
    auto l = editor->session.lock();
    return l->has_value() ? (*l)->library_uuid : std::nullopt;
  }
};

TEST(ReopenInEditor, GuardAndSessionStates) {
  struct Case {
    const char* name;
    enum {
      Free,
      Capturing,
      Dirty,
      Clean
    } before;
    std::string uuid;
    bool force;
    // "@" stands for a failure with any text.
    std::string answer;  // "" = success
    bool editor_after;   // an editor session exists afterwards
    bool old_kept;       // the first editor is still the open one
    bool guard_after;
  } cases[] = {
      {"guard free", Case::Free, "lib", false, "", true, false, true},
      {"capture running", Case::Capturing, "lib", false, "E_CAPTURE_BUSY", false, false, true},
      {"capture running, force", Case::Capturing, "lib", true, "E_CAPTURE_BUSY", false, false, true},
      {"dirty editor", Case::Dirty, "lib", false, "E_EDITOR_DIRTY", true, true, true},
      {"dirty editor, force", Case::Dirty, "lib", true, "", true, false, true},
      {"clean editor", Case::Clean, "lib", false, "", true, false, true},
      {"forced reopen of an unknown uuid", Case::Dirty, "zzz", true, "not found: Query returned no rows", false,
       false, false},
      {"unknown uuid, guard free", Case::Free, "zzz", false, "not found: Query returned no rows", false, false, false},
      {"file removed", Case::Free, "gone", false, "No such file or directory (os error 2)", false, false, false},
      {"not an image", Case::Clean, "junk", false, "@", false, false, false},
  };
  for (const auto& c : cases) {
    Reopen w;
    std::string first, first_file;
    // The guard is taken but no editor session exists, so this is a running selection. Force gives
    // up an edited picture, not a capture in progress, hence E_CAPTURE_BUSY either way.
    if (c.before == Case::Capturing) w.guard->try_take();
    if (c.before == Case::Dirty || c.before == Case::Clean) {
      first = w.open_first(c.before == Case::Dirty);
      first_file = w.image_path();
    }
    // The old editor is given up before the entry is read. A forced reopen of "zzz" over a dirty
    // editor therefore fails and still leaves no editor, no temporary picture and a free guard.
    Status st = w.cmd->open_capture_in_editor(c.uuid, c.force);
    if (c.answer.empty()) EXPECT_TRUE(st) << c.name << ": " << st.error();
    else if (c.answer == "@") EXPECT_FALSE(st) << c.name;
    else EXPECT_EQ(st.error(), c.answer) << c.name;
    EXPECT_EQ(w.guard->is_held(), c.guard_after) << c.name;
    EXPECT_EQ(!w.editor_label().empty(), c.editor_after) << c.name;
    if (!first.empty()) {
      EXPECT_EQ(w.windows->exists(first), c.old_kept) << c.name;
      // The temporary picture shares the fate of its window: kept with it, and removed with it.
      EXPECT_EQ(fs::exists(first_file), c.old_kept) << c.name;
    }
    if (c.editor_after && !c.old_kept) {
      EXPECT_EQ(w.library_uuid(), c.uuid) << c.name;
      EXPECT_TRUE(w.windows->exists(w.editor_label())) << c.name;
      // A reopened picture gets a window with a new label, and that lets a late event of the old
      // window be told apart.
      EXPECT_NE(w.editor_label(), first) << c.name;
    }
  }
}

TEST(ReopenInEditor, HandsOverTheStoredKindScaleAndSource) {
  Reopen w;
  ASSERT_TRUE(w.cmd->open_capture_in_editor("lib", false));
  EXPECT_TRUE(w.logged("flash"));
  {
    // Held in a block of its own so that the session is unlocked again before the next open, which
    // has to replace it.
    auto l = w.editor->session.lock();
    ASSERT_TRUE(l->has_value());
    EXPECT_EQ((*l)->capture_kind, "window");
    EXPECT_EQ((*l)->scale, 2.0);
    EXPECT_EQ((*l)->source_app, "code");
    EXPECT_EQ((*l)->source_title, "main.cpp");
    EXPECT_EQ((*l)->width, 64u);
    EXPECT_FALSE((*l)->dirty);
  }
  // A clean editor is replaced; null kind and scale give "region" and 1.0.
  ASSERT_TRUE(w.cmd->open_capture_in_editor("bare", false));
  auto l = w.editor->session.lock();
  ASSERT_TRUE(l->has_value());
  EXPECT_EQ((*l)->capture_kind, "region");
  EXPECT_EQ((*l)->scale, 1.0);
  EXPECT_EQ((*l)->library_uuid, "bare");
  // The window of the first entry was closed and not merely left without a session.
  EXPECT_EQ(w.windows->labels().size(), 1u);
}

TEST(ReopenInEditor, ALateDestroyOfTheOldEditorTouchesNeitherGuardNorNewSession) {
  Reopen w;
  std::string first = w.open_first(true);
  // The old window's destroy event arrives only after the new editor is open.
  w.windows->on_destroyed([](const std::string&) {});
  ASSERT_TRUE(w.cmd->open_capture_in_editor("lib", true));
  std::string second = w.editor_label();
  ASSERT_FALSE(second.empty());
  // The label belongs to the first editor while the session now carries the second, so the event
  // must not free the guard the new session relies on.
  w.cmd->editor_window_destroyed(first);
  EXPECT_TRUE(w.guard->is_held());
  EXPECT_EQ(w.editor_label(), second);
  EXPECT_EQ(w.library_uuid(), "lib");
}

TEST(ReopenInEditor, LibraryOffAndInstantSave) {
  {
    Reopen w;
    w.library_off = true;
    EXPECT_EQ(w.cmd->open_capture_in_editor("lib", false).error(), "ArchiveDb 미초기화");
    // A failed lookup gives the guard back, so the next capture can start.
    EXPECT_FALSE(w.guard->is_held());
  }
  Reopen w;
  w.edit_mode = "instant_save";
  ASSERT_TRUE(w.cmd->open_capture_in_editor("lib", false));
  // In this mode the picture is saved at once, so no session is left to hold the guard.
  EXPECT_FALSE(w.guard->is_held());
  EXPECT_TRUE(w.editor_label().empty());
  EXPECT_TRUE(w.windows->labels().empty());
  w.wait_indexed(1);
  ASSERT_EQ(w.indexed.size(), 1u);  // filed again as a new entry
  EXPECT_EQ(w.indexed[0].meta.capture_kind, "window");
  EXPECT_EQ(w.indexed[0].meta.source_title, "main.cpp");
}

}  // namespace
}  // namespace lv::capture

namespace lv::capture {
namespace {

TEST(EditorSession, InPlaceAnnotationsAreBounded) {
  std::string many = "[";
  // Builds one mark more than the limit; with 1000 allowed that is 1001 empty objects, with a
  // comma before each but the first.
  for (std::size_t i = 0; i < kMaxInplaceAnns + 1; ++i) many += i ? ",{}" : "{}";
  many += "]";
  // The long text is over the limit because its brackets and quotes add four bytes to a content
  // that already fills it. The last case gives its length, 4, since a string built without it
  // would end at the NUL and be a valid "[]".
  struct Case {
    std::string anns;
    bool ok;
  } cases[] = {
      {"[]", true},
      {"[{\"type\":\"rect\"}]", true},
      {many, false},
      {"[\"" + std::string(kMaxInplaceAnnsBytes, 'a') + "\"]", false},
      {"{}", false},
      {"not json", false},
      {std::string("[]\0\x98", 4), false},  // nothing after a NUL byte is ignored
  };
  for (const auto& c : cases) EXPECT_EQ(check_inplace_anns(c.anns).ok(), c.ok) << c.anns.substr(0, 40);

  World w;
  w.snapshot = SnapshotRegion{pattern(100, 100), 1.0};
  w.guard->try_take();
  // The command applies the same check and opens no editor for marks over the limit, although the
  // snapshot and the region are fine.
  Status s = w.cmd->open_editor_from_inplace(5, 5, 20, 10, many);
  EXPECT_EQ(s.error(), "annotations over the limit (at most 1000 marks, 2 MB)");
  EXPECT_EQ(w.editor_label(), "");
}

}  // namespace
}  // namespace lv::capture
