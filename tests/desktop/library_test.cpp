// The library window of the real program under the desktop session: its size on the X
// server, thumbnails through the asset scheme, copies on the clipboard, deletions that reach
// the trash, and reopening an image over a dirty editor.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sqlite3.h>
#include <vector>

#include "desktop/road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

class Library : public Road {
 protected:
  std::optional<std::string> library(const std::string& js, std::string* e = nullptr) {
    return drive(port_, "mode=archive", js, e);
  }
  // One region captured and filed at once; waits until the library lists `count` entries.
  void capture_region(int w, int h, std::size_t count) {
    start_region_selection();
    std::string e;
    auto r = eval_overlay(
        "window.lumivane.invoke('confirm_capture', {x: 20, y: 30, width: " + std::to_string(w) +
            ", height: " + std::to_string(h) + "}).then(() => 'ok')",
        &e);
    ASSERT_EQ(r.value_or(e), "\"ok\"");
    ASSERT_TRUE(wait_until(
        [&] {
          auto n = eval_main(
              "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 100})"
              ".then(l => l.filter(x => x.thumb_path).length)");
          return n == std::to_string(count);
        },
        std::chrono::seconds(15)));
  }
  void open_library() {
    std::string e;
    ASSERT_EQ(eval_main("window.lumivane.invoke('open_archive').then(() => 'ok')", &e).value_or(e), "\"ok\"");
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
  void delete_then_close(const std::function<void()>& close);
  std::string first_uuid() {
    auto u = library("document.querySelector('.ar-card').getAttribute('data-uuid')");
    return u ? u->substr(1, u->size() - 2) : "";
  }
  std::string archive_path(const std::string& uuid) {
    auto p = eval_main(
        "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 100})"
        ".then(l => l.find(x => x.uuid === '" +
        uuid + "').archive_path)");
    return p ? p->substr(1, p->size() - 2) : "";
  }
};

TEST_F(Library, CardsShowThumbnailsAndCopyPutsAnImageAsPng) {
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(160, 120, 1);
  capture_region(200, 100, 2);
  open_library();

  // Both cards show their thumbnail files, served by the asset scheme.
  std::string e;
  ASSERT_TRUE(wait_until(
      [&] {
        return library(
                   "[...document.querySelectorAll('.ar-card img.ar-thumb-img')]"
                   ".filter(i => i.complete && i.naturalWidth > 0).length",
                   &e) == "2";
      },
      std::chrono::seconds(10)))
      << e;
  // Nothing beside the library's folders is served.
  auto refused = library("fetch(window.lumivane.convertFileSrc('" + (home_.root() / ".config/Lumivane/settings.json").string() +
                         "')).then(r => r.status, e => 'refused')");
  EXPECT_NE(refused.value_or("200"), "200");
  // A library file asked for under another host is refused, with its reason.
  auto foreign = library(
      "fetch(document.querySelector('.ar-card img.ar-thumb-img').src.replace('asset://localhost/', "
      "'asset://evil.example/')).then(async r => r.status + ' ' + await r.text(), e => 'failed ' + e)",
      &e);
  EXPECT_EQ(foreign.value_or(e), "\"403 forbidden: host evil.example\"");

  // Copy on the newest card: the image as PNG, without a file reference.
  ASSERT_TRUE(library("(document.querySelector('.ar-card .ar-act[title]').click(), true)"));
  ASSERT_TRUE(wait_until(
      [&] {
        return run_command("xclip -selection clipboard -t TARGETS -o").out.find("image/png") != std::string::npos;
      },
      std::chrono::seconds(10)));
  auto targets = run_command("xclip -selection clipboard -t TARGETS -o").out;
  EXPECT_EQ(targets.find("text/uri-list"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("x-special/gnome-copied-files"), std::string::npos) << targets;
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  auto size = run_command("xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -");
  EXPECT_EQ(size.out, "200x100");

  // An entry whose file is gone fails before the clipboard is touched.
  auto older = library("document.querySelectorAll('.ar-card')[1].getAttribute('data-uuid')");
  ASSERT_TRUE(older);
  std::string path = archive_path(older->substr(1, older->size() - 2));
  ASSERT_TRUE(fs::remove(path)) << path;
  auto failed = library("window.lumivane.invoke('copy_capture', {uuid: " + *older + "}).then(() => 'ok', e => String(e))");
  EXPECT_EQ(failed.value_or(""), "\"file not found: " + path + "\"");
  EXPECT_EQ(run_command("xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -").out, "200x100");
}

// The window's view joins it once the page has come and takes the keys then: Escape typed at
// the focused window, never activated by hand, closes the library.
TEST_F(Library, TheOpenedWindowsPageTakesTheKeys) {
  std::string e;
  ASSERT_EQ(eval_main("window.lumivane.invoke('open_archive').then(() => 'ok')", &e).value_or(e), "\"ok\"");
  ASSERT_TRUE(wait_until([&] { return library("document.querySelector('.ar-root') !== null", &e) == "true"; },
                         std::chrono::seconds(15)))
      << e;
  ASSERT_FALSE(library_window().empty());
  auto focused = [&] { return run_command("xdotool getwindowfocus getwindowname").out; };
  ASSERT_TRUE(wait_until(
      [&] {
        auto name = focused();
        return name.rfind("보관함", 0) == 0 || name.rfind("Library", 0) == 0;
      },
      std::chrono::seconds(10)))
      << focused();
  run_command("xdotool key Escape");
  EXPECT_TRUE(wait_until([&] { return library_window().empty(); }, std::chrono::seconds(10)));
}

// What the save folder holds is served to the pages as its library copy is, from the save
// folder of the moment; anything else is refused as forbidden.
TEST_F(Library, TheSaveFolderIsServedToThePages) {
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(160, 120, 1);
  auto folder = eval_main("window.lumivane.invoke('get_settings').then(s => s.save_folder)");
  ASSERT_TRUE(folder);
  const fs::path save_folder = nlohmann::json::parse(*folder).get<std::string>();
  EXPECT_EQ(save_folder, home_.root() / "Pictures" / "Screenshots");
  fs::path saved;
  for (const auto& f : fs::directory_iterator(save_folder))
    if (f.path().extension() == ".png") saved = f.path();
  ASSERT_FALSE(saved.empty()) << "no capture in " << save_folder;
  auto fetch = [&](const fs::path& p) {
    std::string e;
    auto r = eval_main("fetch(window.lumivane.convertFileSrc(" + nlohmann::json(p.string()).dump() +
                           ")).then(async r => r.status + ' ' + (r.ok ? (await r.arrayBuffer()).byteLength : await r.text()))",
                       &e);
    return r ? nlohmann::json::parse(*r).get<std::string>() : e;
  };
  const std::string size = std::to_string(fs::file_size(saved));
  EXPECT_EQ(fetch(saved), "200 " + size);
  std::string e;
  auto uuid = eval_main("window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 1}).then(l => l[0].uuid)", &e);
  ASSERT_TRUE(uuid) << e;
  EXPECT_EQ(fetch(archive_path(nlohmann::json::parse(*uuid).get<std::string>())), "200 " + size);
  EXPECT_EQ(fetch(home_.root() / ".config/Lumivane/settings.json"), "403 forbidden");
  EXPECT_EQ(fetch(save_folder / "missing.png"), "404 not found");

  // Another save folder: its files are served, the old one's no longer.
  const fs::path other = home_.root() / "Elsewhere";
  write_file(other / "mine.png", "not really a png");
  set_setting("save_folder", nlohmann::json(other.string()).dump());
  EXPECT_EQ(fetch(other / "mine.png"), "200 16");
  EXPECT_EQ(fetch(saved), "403 forbidden");
}

TEST_F(Library, AThumbnailOfTwoGigabytesIsRefusedAndHoldsNoWindow) {
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(160, 120, 1);
  capture_region(200, 100, 2);
  // One thumbnail grows to 2 GB (a sparse file): the asset scheme refuses it by its size.
  auto thumbs = home_.root() / ".local/share/Lumivane/Thumbnails";
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(thumbs))
    if (f.path().extension() == ".jpg") files.push_back(f.path());
  ASSERT_EQ(files.size(), 2u);
  const fs::path big = files[0];
  ASSERT_EQ(run_command("truncate -s 2G '" + big.string() + "'").status, 0);
  open_library();

  std::string e;
  auto answer = library("fetch(window.lumivane.convertFileSrc('" + big.string() +
                            "')).then(async r => r.status + ' ' + await r.text(), e => 'failed ' + e)",
                        &e);
  EXPECT_EQ(answer.value_or(e), "\"413 file too large for a thumbnail: 2147483648 bytes, at most 8388608\"");
  // The other card shows its thumbnail.
  const std::string other = files[1].stem().string();
  EXPECT_TRUE(wait_until(
      [&] {
        return library("(() => { const i = document.querySelector('.ar-card[data-uuid=\"" + other +
                           "\"] img.ar-thumb-img'); return !!i && i.complete && i.naturalWidth > 0; })()",
                       &e) == "true";
      },
      std::chrono::seconds(10)))
      << e;
  // Loaded as an image afresh (the engine's cache still holds what it showed before the file
  // grew), it fails instead of being taken in.
  EXPECT_EQ(library("new Promise(done => { const i = new Image(); i.onload = () => done('loaded ' + i.naturalWidth); "
                    "i.onerror = () => done('refused'); i.src = window.lumivane.convertFileSrc('" +
                        big.string() + "') + '?fresh'; })",
                    &e)
                .value_or(e),
            "\"refused\"");
  // Every window still answers: the main page's command and the library's own.
  EXPECT_EQ(eval_main("window.lumivane.invoke('get_recording_status')", &e).value_or(e), "\"idle\"");
  EXPECT_EQ(library("window.lumivane.invoke('archive_usage').then(u => u.count)", &e).value_or(e), "2");
  // And the page process did not take the file in: the program's tree stays far below it.
  auto rss = run_command("ps -o rss= --ppid " + std::to_string(app_->pid()) + " | awk '{ s += $1 } END { print s }'");
  EXPECT_LT(std::atol(rss.out.c_str()), 1024L * 1024) << "KB in the program's children: " << rss.out;
}

// Deletes the only entry from its card, closes the window with `close` while the undo
// notice still shows, and checks that the file went to the Trash.
void Library::delete_then_close(const std::function<void()>& close) {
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
  close();
  ASSERT_TRUE(wait_until([&] { return !library("1").has_value(); }, std::chrono::seconds(5)));
  fs::path trash = home_.root() / ".local/share/Trash/files" / fs::path(path).filename();
  EXPECT_TRUE(wait_until([&] { return fs::exists(trash); }, std::chrono::seconds(5))) << trash;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(home_.root() / ".local/share/Lumivane/Thumbnails" / (uuid + ".jpg")));
}

TEST_F(Library, DeletingAndClosingByTheWindowManagerWithinFiveSecondsLeavesTheFileInTheTrash) {
  delete_then_close([&] {
    std::string id = library_window();
    ASSERT_FALSE(id.empty());
    run_command("xdotool windowactivate --sync " + id + " key alt+F4");
  });
}

// The undo notice of a deletion: it stays while the pointer rests on it, past its five
// seconds; a click on it lands on it, never on the card behind; Undo puts back the entry,
// whose file then stays in the library when the window closes. Undone at once, the entry
// comes back as well.
TEST_F(Library, TheUndoNoticeStaysUnderThePointerAndUndoKeepsTheEntryAndItsFile) {
  set_setting("edit_mode", "\"instant_save\"");
  for (std::size_t n = 1; n <= 7; ++n) capture_region(100 + 10 * int(n), 80, n);
  open_library();
  std::string id = library_window();
  ASSERT_FALSE(id.empty());
  // The smallest window: its second row of cards lies behind the notice's corner.
  run_command("xdotool windowsize --sync " + id + " 640 480");
  std::string e;
  ASSERT_TRUE(wait_until([&] { return library("window.innerWidth <= 640 && window.innerHeight <= 480", &e) == "true"; },
                         std::chrono::seconds(10)))
      << e;
  std::string uuid = first_uuid();
  std::string path = archive_path(uuid);
  ASSERT_TRUE(fs::exists(path)) << path;
  auto thumbnail = home_.root() / ".local/share/Lumivane/Thumbnails" / (uuid + ".jpg");
  ASSERT_TRUE(fs::exists(thumbnail));
  // A viewer opened by a click on a card is noted.
  ASSERT_TRUE(library(
      "(() => { window.viewerOpened = false; new MutationObserver(() => { if (document.querySelector('.ar-viewer')) "
      "window.viewerOpened = true; }).observe(document.body, {childList: true, subtree: true}); return true; })()"));
  ASSERT_TRUE(library("(window.deletedAt = performance.now(), document.querySelector('.ar-card .ar-act-delete').click(), true)"));
  ASSERT_TRUE(wait_until([&] { return library("document.querySelectorAll('.ar-undo').length", &e) == "1"; },
                         std::chrono::seconds(5)))
      << e;
  // Its × is named in the interface's language.
  EXPECT_EQ(library("document.querySelector('.ar-undo-x').getAttribute('aria-label')"), "\"Close\"");
  // The notice's text, in root pixels, with a card under it.
  auto geometry = run_command("xwininfo -id " + id).out;
  auto value = [&](const std::string& key) {
    auto at = geometry.find(key);
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size());
  };
  const int wx = value("Absolute upper-left X:"), wy = value("Absolute upper-left Y:");
  auto centre = library(
      "(() => { const b = document.querySelector('.ar-undo > span').getBoundingClientRect(); "
      "const x = Math.round(b.x + b.width / 2), y = Math.round(b.y + b.height / 2); "
      "return [x, y, document.elementsFromPoint(x, y).some(el => el.closest('.ar-card')) ? 1 : 0].join(' '); })()");
  int cx = 0, cy = 0, card_behind = 0;
  ASSERT_TRUE(centre && std::sscanf(centre->c_str(), "\"%d %d %d\"", &cx, &cy, &card_behind) == 3) << centre.value_or("?");
  ASSERT_EQ(card_behind, 1) << "no card behind the notice";
  const std::string at = std::to_string(wx + cx) + " " + std::to_string(wy + cy);
  run_command("xdotool mousemove " + at);
  ASSERT_TRUE(wait_until([&] { return library("document.querySelector('.ar-undo').matches(':hover')") == "true"; },
                         std::chrono::seconds(5)));

  // Past its five seconds, the pointer still on it: the notice stays, the file with it.
  ASSERT_TRUE(wait_until([&] { return library("performance.now() - window.deletedAt > 6500") == "true"; },
                         std::chrono::seconds(15)));
  EXPECT_EQ(library("document.querySelectorAll('.ar-undo').length"), "1");
  EXPECT_TRUE(fs::exists(path));
  // A click on its text lands on the notice.
  run_command("xdotool mousemove " + at + " click 1");
  auto undo = library(
      "(() => { const b = document.querySelector('.ar-undo-btn').getBoundingClientRect(); "
      "return Math.round(b.x + b.width / 2) + ' ' + Math.round(b.y + b.height / 2); })()");
  int ux = 0, uy = 0;
  ASSERT_TRUE(undo && std::sscanf(undo->c_str(), "\"%d %d\"", &ux, &uy) == 2) << undo.value_or("?");
  EXPECT_EQ(library("window.viewerOpened"), "false");
  // Undo, clicked: the entry is back.
  run_command("xdotool mousemove " + std::to_string(wx + ux) + " " + std::to_string(wy + uy) + " click 1");
  EXPECT_TRUE(wait_until([&] { return library("document.querySelectorAll('.ar-undo').length") == "0"; },
                         std::chrono::seconds(5)));
  EXPECT_EQ(library("window.viewerOpened"), "false");
  auto listed = [&](const std::string& u) {
    return eval_main(
               "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 100})"
               ".then(l => l.some(x => x.uuid === '" +
               u + "'))") == "true";
  };
  EXPECT_TRUE(wait_until([&] { return listed(uuid); }, std::chrono::seconds(5)));
  EXPECT_TRUE(wait_until([&] { return library("document.querySelectorAll('.ar-card').length") == "7"; },
                         std::chrono::seconds(5)));

  // Deleted and undone at once, an entry comes back too.
  std::vector<std::string> quick;
  for (int i = 0; i < 3; ++i) {
    auto u = library("(async () => { const card = document.querySelectorAll('.ar-card')[" + std::to_string(i + 1) +
                         "]; const u = card.getAttribute('data-uuid'); card.querySelector('.ar-act-delete').click(); "
                         "for (let n = 0; n < 100 && !document.querySelector('.ar-undo-btn'); ++n) "
                         "await new Promise(r => requestAnimationFrame(r)); "
                         "document.querySelector('.ar-undo-btn').click(); return u; })()",
                     &e);
    ASSERT_TRUE(u) << e;
    quick.push_back(u->substr(1, u->size() - 2));
  }

  run_command("xdotool windowactivate --sync " + id + " key alt+F4");
  ASSERT_TRUE(wait_until([&] { return !library("1").has_value(); }, std::chrono::seconds(5)));
  // Once the window has gone, every entry is still listed with its file.
  quick.push_back(uuid);
  for (const auto& u : quick) {
    EXPECT_TRUE(listed(u)) << u;
    std::string p = archive_path(u);
    EXPECT_TRUE(!p.empty() && fs::exists(p)) << u << " " << p;
    EXPECT_FALSE(fs::exists(home_.root() / ".local/share/Trash/files" / fs::path(p).filename())) << p;
  }
  EXPECT_TRUE(fs::exists(thumbnail));
}

TEST_F(Library, ReopeningOverADirtyEditorAsksThenReplacesIt) {
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(140, 70, 1);
  set_setting("edit_mode", "\"separate_window\"");
  // An editor with unsaved changes.
  start_region_selection();
  std::string e;
  ASSERT_EQ(eval_overlay("window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 300, height: 200}).then(() => 'ok')", &e)
                .value_or(e),
            "\"ok\"");
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width)", &e) == "300";
      },
      std::chrono::seconds(15)))
      << e;
  // The editor tells its own state once it has mounted (clean, as it opened); marked dirty
  // before that, the mark would be overwritten. Its toolbar shows only after it has loaded
  // the image, a commit after the one that sent that state.
  ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=editor", "document.querySelector('.editor-toolbar') !== null", &e) == "true"; },
                         std::chrono::seconds(15)))
      << e;
  ASSERT_TRUE(drive(port_, "mode=editor", "window.lumivane.invoke('set_editor_dirty', {dirty: true}).then(() => true)"));
  auto first_editor = run_command("xdotool search --name '^(캡처 편집|Capture editor)$' | head -n1").out;
  ASSERT_FALSE(first_editor.empty());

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
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path').then(i => i.width + 'x' + i.height)", &e) ==
               "\"140x70\"";
      },
      std::chrono::seconds(15)))
      << e;
  // The old editor's window goes as the new one comes: one editor, not the first.
  std::vector<std::string> editors;
  EXPECT_TRUE(wait_until([&] { return (editors = windows_named("^(캡처 편집|Capture editor)$")).size() == 1; },
                         std::chrono::seconds(15)))
      << testing::PrintToString(editors);
  ASSERT_EQ(editors.size(), 1u);
  EXPECT_NE(editors[0] + "\n", first_editor);
}

// Another program holding the library's database, as `sqlite3 index.db` with BEGIN EXCLUSIVE.
class DatabaseHolder {
 public:
  explicit DatabaseHolder(const fs::path& db) {
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &c_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << db;
    sqlite3_busy_timeout(c_, 10000);
    EXPECT_EQ(sqlite3_exec(c_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c_);
  }
  ~DatabaseHolder() { release(); }
  void release() {
    if (c_ && sqlite3_get_autocommit(c_) == 0) sqlite3_exec(c_, "COMMIT", nullptr, nullptr, nullptr);
    if (c_) sqlite3_close_v2(c_);
    c_ = nullptr;
  }

 private:
  sqlite3* c_ = nullptr;
};

class LockedLibrary : public Library {
 protected:
  fs::path db_path() { return home_.root() / ".local/share/Lumivane/DB/index.db"; }
  fs::path library_root() { return home_.root() / "Pictures/Lumivane"; }
  // The library's own files of one kind.
  std::vector<fs::path> library_files(const std::string& kind) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(library_root() / kind, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && it->path().filename().string().rfind("Lumivane-", 0) == 0) out.push_back(it->path());
    return out;
  }
  // The entries the library lists with this file.
  std::string listed(const fs::path& file) {
    auto r = eval_main(
        "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 100})"
        ".then(l => l.filter(x => x.archive_path === '" +
        file.string() +
        "').map(x => x.media_type).join(), "
        "e => 'ERR ' + e)");
    return r.value_or("DRIVE");
  }
  // What the toast window's page shows.
  std::string toast_text() {
    return drive(port_, "mode=toast", "(document.querySelector('.toast-text') || {}).textContent || ''").value_or("");
  }
  bool told_not_filed() {
    const std::string t = toast_text();
    return t.find("not yet in the library") != std::string::npos || t.find("아직 보관함에 넣지 못했습니다") != std::string::npos;
  }
};

// An instant save while another program holds the database: the saved file and the library's
// copy both stay, the user is told instead of "Capture complete", and the copy is filed once
// the database is free.
TEST_F(LockedLibrary, AnInstantSaveDuringAHeldDatabaseIsKeptToldAndFiledAfter) {
  const fs::path folder = home_.root() / "saves";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  DatabaseHolder holder(db_path());
  start_region_selection();
  std::string e;
  ASSERT_EQ(eval_overlay("window.lumivane.invoke('confirm_capture', {x: 10, y: 10, width: 90, height: 60}).then(() => 'ok')", &e)
                .value_or(e),
            "\"ok\"");
  ASSERT_TRUE(wait_until([&] { return told_not_filed(); }, std::chrono::seconds(30))) << "toast: " << toast_text();
  ASSERT_TRUE(wait_until([&] { return library_files("Images").size() == 1; }, std::chrono::seconds(30)));
  const fs::path copy = library_files("Images")[0];
  EXPECT_EQ(listed(copy), "\"\"") << "filed while the database was held?";
  // Still held a while later: nothing is removed meanwhile.
  ASSERT_TRUE(wait_until([&] { return read_file(home_.root() / ".local/state/Lumivane/logs/Lumivane.log").find("다시 시도") != std::string::npos; },
                         std::chrono::seconds(30)));
  EXPECT_TRUE(fs::exists(copy));
  std::size_t saved = 0;
  for (auto& f : fs::directory_iterator(folder)) saved += f.path().extension() == ".png";
  EXPECT_EQ(saved, 1u);

  holder.release();
  ASSERT_TRUE(wait_until([&] { return listed(copy) == "\"image\""; }, std::chrono::seconds(90))) << listed(copy);
  EXPECT_EQ(run_command("identify -format '%wx%h' '" + copy.string() + "'").out, "90x60");
}

// A recording stopped while another program holds the database: the GIF stays where it was
// written, and the next start files it with its length.
TEST_F(LockedLibrary, ARecordingStoppedDuringAHeldDatabaseIsFiledAtTheNextStart) {
  Process target({"xterm", "-T", "lv-lock-target", "-geometry", "40x12"});
  const std::string id = visible_window_id("lv-lock-target");
  ASSERT_FALSE(id.empty());
  auto invoke = [&](const std::string& call) {
    std::string e;
    return eval_main("window.lumivane.invoke(" + call + ").then(v => JSON.stringify(v), e => 'ERR ' + e)", &e).value_or("DRIVE " + e);
  };
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "\"null\"");
  const std::string started = invoke("'start_recording', {format: 'gif', audio: false}");
  ASSERT_NE(started.find("/GIFs/"), std::string::npos) << started;
  const fs::path log = home_.root() / ".local/state/Lumivane/logs/Lumivane.log";
  ASSERT_TRUE(wait_until([&] { return read_file(log).find("[capture] first frame") != std::string::npos; }, std::chrono::seconds(20)));
  {
    DatabaseHolder holder(db_path());
    invoke("'stop_recording'");
    ASSERT_TRUE(wait_until([&] { return invoke("'get_recording_status'").find("saved") != std::string::npos; },
                           std::chrono::seconds(60)));
    ASSERT_TRUE(wait_until([&] { return told_not_filed(); }, std::chrono::seconds(30))) << "toast: " << toast_text();
    ASSERT_EQ(library_files("GIFs").size(), 1u);
    EXPECT_EQ(listed(library_files("GIFs")[0]), "\"\"");
    // The program ends while the database is still held.
    app_.reset();
  }
  const fs::path gif = library_files("GIFs")[0];
  EXPECT_GT(fs::file_size(gif), 0u);
  std::string e;
  ASSERT_TRUE(start_and_reach(e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("1", &e).has_value(); }, std::chrono::seconds(10))) << e;
  ASSERT_TRUE(wait_until([&] { return listed(gif) == "\"gif\""; }, std::chrono::seconds(60))) << listed(gif);
  auto duration = eval_main(
      "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 10})"
      ".then(l => l[0].duration_ms)");
  const double probed = std::stod(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + gif.string() + "'").out);
  ASSERT_TRUE(duration);
  EXPECT_NEAR(std::stod(*duration) / 1000.0, probed, 0.05) << "the length read from the file, as ffprobe reads it";
}

// A database found damaged at start: the toast says so, and the library is filled again.
TEST_F(LockedLibrary, ADamagedDatabaseAtStartIsToldOnScreenAndRefilled) {
  set_setting("save_folder", "\"" + (home_.root() / "saves").string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  capture_region(40, 30, 1);
  app_.reset();
  write_file(db_path(), std::string(8192, 'g'));
  for (const char* side : {"-wal", "-shm"}) fs::remove(db_path().string() + side);
  std::string e;
  ASSERT_TRUE(start_and_reach(e)) << e;
  ASSERT_TRUE(wait_until([&] { return toast_text().find("damaged") != std::string::npos || toast_text().find("손상") != std::string::npos; },
                         std::chrono::seconds(30)))
      << "toast: " << toast_text();
  ASSERT_TRUE(wait_until([&] { return library_files("Images").size() == 1 && listed(library_files("Images")[0]) == "\"image\""; },
                         std::chrono::seconds(60)))
      << library_files("Images").size() << " " << (library_files("Images").empty() ? "" : listed(library_files("Images")[0]))
      << read_file(home_.root() / ".local/state/Lumivane/logs/Lumivane.log");
}

}  // namespace
}  // namespace lv::test
