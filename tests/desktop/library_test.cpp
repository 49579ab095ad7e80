// The library window of the real program under the desktop session: its size on the X
// server, thumbnails through the asset scheme, copies on the clipboard, deletions that reach
// the trash, and reopening an image over a dirty editor.
#include <gtest/gtest.h>

#include <regex>

#include "support/desktop.h"
#include "support/temp_home.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

class Library : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    port_ = free_port();
    app_ = std::make_unique<Process>(
        std::vector<std::string>{program_path().string()},
        std::map<std::string, std::string>{
            {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port_)}});
    std::string e;
    ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=overlay", "window.lumivane !== undefined", &e) == "true"; },
                           std::chrono::seconds(30)))
        << e;
    ASSERT_TRUE(wait_until([&] { return main("1").has_value(); }, std::chrono::seconds(10)));
  }
  std::optional<std::string> main(const std::string& js, std::string* e = nullptr) {
    return drive(port_, "=lumivane://localhost/", js, e);
  }
  std::optional<std::string> library(const std::string& js, std::string* e = nullptr) {
    return drive(port_, "mode=archive", js, e);
  }
  void set_setting(const std::string& key, const std::string& json_value) {
    std::string e;
    auto r = main("window.lumivane.invoke('get_settings').then(s => { s['" + key + "'] = " + json_value +
                      "; return window.lumivane.invoke('update_settings', {newSettings: s}); }).then(s => s['" + key +
                      "'])",
                  &e);
    ASSERT_TRUE(r) << e;
    ASSERT_EQ(*r, json_value);
  }
  // One region captured and filed at once; waits until the library lists `count` entries.
  void capture_region(int w, int h, std::size_t count) {
    run_command("xdotool key ctrl+alt+c");
    std::string e;
    ASSERT_TRUE(wait_until([&] {
      return drive(port_, "mode=overlay",
                   "window.lumivane.invoke('snapshot_region_dims', {x:0,y:0,w:10,h:10}).then(() => true)", &e) == "true";
    }, std::chrono::seconds(10))) << e;
    auto r = drive(port_, "mode=overlay",
                   "window.lumivane.invoke('confirm_capture', {x: 20, y: 30, width: " + std::to_string(w) +
                       ", height: " + std::to_string(h) + "}).then(() => 'ok')",
                   &e);
    ASSERT_EQ(r.value_or(e), "\"ok\"");
    ASSERT_TRUE(wait_until([&] {
      auto n = main("window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 100})"
                    ".then(l => l.filter(x => x.thumb_path).length)");
      return n == std::to_string(count);
    }, std::chrono::seconds(15)));
  }
  void open_library() {
    std::string e;
    ASSERT_EQ(main("window.lumivane.invoke('open_archive').then(() => 'ok')", &e).value_or(e), "\"ok\"");
    ASSERT_TRUE(wait_until([&] { return library("document.querySelectorAll('.ar-card').length", &e).value_or("0") != "0"; },
                           std::chrono::seconds(15)))
        << e;
  }
  // The library window's X id, found by its title.
  std::string library_window() {
    auto r = run_command("xdotool search --name '^(보관함|Library)$' | head -n1");
    std::string id = r.out;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }
  std::string first_uuid() {
    auto u = library("document.querySelector('.ar-card').getAttribute('data-uuid')");
    return u ? u->substr(1, u->size() - 2) : "";
  }
  std::string archive_path(const std::string& uuid) {
    auto p = main("window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 100})"
                  ".then(l => l.find(x => x.uuid === '" + uuid + "').archive_path)");
    return p ? p->substr(1, p->size() - 2) : "";
  }

  TempHome home_;
  int port_ = 0;
  std::unique_ptr<Process> app_;
};

TEST_F(Library, OpensAt960By680WithThumbnailsAndCopiesAnImageAsPng) {
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(160, 120, 1);
  capture_region(200, 100, 2);
  open_library();
  std::string id;
  ASSERT_TRUE(wait_until([&] { return !(id = library_window()).empty(); }, std::chrono::seconds(5)));
  auto geometry = run_command("xwininfo -id " + id);
  EXPECT_NE(geometry.out.find("Width: 960"), std::string::npos) << geometry.out;
  EXPECT_NE(geometry.out.find("Height: 680"), std::string::npos) << geometry.out;

  // Both cards show their thumbnail files, served by the asset scheme.
  std::string e;
  ASSERT_TRUE(wait_until([&] {
    return library("[...document.querySelectorAll('.ar-card img.ar-thumb-img')]"
                   ".filter(i => i.complete && i.naturalWidth > 0).length", &e) == "2";
  }, std::chrono::seconds(10))) << e;
  // Nothing beside the library's folders is served.
  auto refused = library("fetch(window.lumivane.convertFileSrc('" + (home_.root() / ".config/Lumivane/settings.json").string() +
                         "')).then(r => r.status, e => 'refused')");
  EXPECT_NE(refused.value_or("200"), "200");

  // Copy on the newest card: the image as PNG, without a file reference.
  ASSERT_TRUE(library("(document.querySelector('.ar-card .ar-act[title]').click(), true)"));
  ASSERT_TRUE(wait_until([&] {
    return run_command("xclip -selection clipboard -t TARGETS -o").out.find("image/png") != std::string::npos;
  }, std::chrono::seconds(10)));
  auto targets = run_command("xclip -selection clipboard -t TARGETS -o").out;
  EXPECT_EQ(targets.find("text/uri-list"), std::string::npos) << targets;
  auto size = run_command("xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -");
  EXPECT_EQ(size.out, "200x100");
}

TEST_F(Library, DeletingAndClosingWithinFiveSecondsLeavesTheFileInTheTrash) {
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(120, 90, 1);
  open_library();
  std::string uuid = first_uuid();
  std::string path = archive_path(uuid);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(fs::exists(path));
  ASSERT_TRUE(library("(document.querySelector('.ar-card .ar-act-delete').click(), true)"));
  std::string e;
  ASSERT_TRUE(wait_until([&] { return library("document.querySelectorAll('.ar-undo').length", &e) == "1"; },
                         std::chrono::seconds(5)))
      << e;
  // Ctrl+W while the undo notice still shows.
  library("(window.dispatchEvent(new KeyboardEvent('keydown', {key: 'w', ctrlKey: true})), true)");
  ASSERT_TRUE(wait_until([&] { return !library("1").has_value(); }, std::chrono::seconds(5)));
  fs::path trash = home_.root() / ".local/share/Trash/files" / fs::path(path).filename();
  EXPECT_TRUE(wait_until([&] { return fs::exists(trash); }, std::chrono::seconds(5))) << trash;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(home_.root() / ".local/share/Lumivane/Thumbnails" / (uuid + ".jpg")));
}

TEST_F(Library, ReopeningOverADirtyEditorAsksThenReplacesIt) {
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(140, 70, 1);
  set_setting("edit_mode", "\"separate_window\"");
  // An editor with unsaved changes.
  run_command("xdotool key ctrl+alt+c");
  std::string e;
  ASSERT_TRUE(wait_until([&] {
    return drive(port_, "mode=overlay", "window.lumivane.invoke('snapshot_region_dims', {x:0,y:0,w:10,h:10}).then(() => true)", &e) == "true";
  }, std::chrono::seconds(10))) << e;
  ASSERT_EQ(drive(port_, "mode=overlay", "window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 300, height: 200}).then(() => 'ok')", &e)
                .value_or(e),
            "\"ok\"");
  ASSERT_TRUE(wait_until([&] {
    return drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width)", &e) == "300";
  }, std::chrono::seconds(15))) << e;
  ASSERT_TRUE(drive(port_, "mode=editor", "window.lumivane.invoke('set_editor_dirty', {dirty: true}).then(() => true)"));
  auto first_editor = run_command("xdotool search --name '^캡처 편집$' | head -n1").out;

  open_library();
  // "Open in editor" from the card's menu.
  ASSERT_TRUE(library("(document.querySelector('.ar-card .ar-act[title=\"더보기\"], .ar-card .ar-act[title=\"More\"]').click(), true)"));
  ASSERT_TRUE(wait_until([&] { return library("document.querySelectorAll('.ar-menu-item').length") == "3"; },
                         std::chrono::seconds(5)));
  ASSERT_TRUE(library("(document.querySelector('.ar-menu-item').click(), true)"));
  ASSERT_TRUE(wait_until([&] { return library("document.querySelectorAll('.cfm-dialog').length") == "1"; },
                         std::chrono::seconds(5)));
  // Asked: the dirty editor is still the open one.
  EXPECT_EQ(drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width)"), "300");
  ASSERT_TRUE(library("(document.querySelector('.cfm-confirm').click(), true)"));
  ASSERT_TRUE(wait_until([&] {
    return drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width + 'x' + i.height)", &e) ==
           "\"140x70\"";
  }, std::chrono::seconds(15))) << e;
  auto editors = run_command("xdotool search --name '^캡처 편집$' | wc -l").out;
  EXPECT_EQ(editors, "1\n");
  EXPECT_NE(run_command("xdotool search --name '^캡처 편집$' | head -n1").out, first_editor);
}

}  // namespace
}  // namespace lv::test
