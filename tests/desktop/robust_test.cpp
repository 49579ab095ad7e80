// The real program given odd or hostile input through its pages: what reaches the disk and
// the clipboard is checked with the file system and xclip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <nlohmann/json.hpp>

#include "desktop/road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

std::string js_string(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The answer of one command from the main page: "ok" or the error text, as JSON.
class Robust : public Road {
 protected:
  std::string call(const std::string& cmd, const std::string& args_js) {
    std::string e;
    auto r = eval_main("window.lumivane.invoke('" + cmd + "', " + args_js + ").then(() => 'ok', e => String(e))", &e);
    return r.value_or("(no answer: " + e + ")");
  }
  fs::path library() { return home_.root() / "Pictures" / "Lumivane"; }
  fs::path library_file(const std::string& name) {
    fs::path p = library() / "Images" / "2026-12" / name;
    write_file(p, "not really an image");
    return p;
  }
  static std::vector<fs::path> saved_pngs(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".png" && it->path().filename().string().rfind("Lumivane-", 0) == 0)
        out.push_back(it->path());
    return out;
  }
  std::string clipboard(const std::string& target) {
    return run_command("xclip -selection clipboard -t " + target + " -o 2>/dev/null").out;
  }
};

TEST_F(Robust, CompositeWithFractionalCoordinatesReachesTheClipboard) {
  // Run again under a German locale by its ".de_DE" twin: the headers' decimal points must
  // not depend on the locale GTK sets.
  start_region_selection();
  std::string e;
  auto dims = eval_overlay(
      "window.lumivane.invoke('snapshot_region_dims', {x: 10.5, y: 20.25, w: 30.5, h: 20.5})"
      ".then(d => window.lumivane.invoke('complete_capture_composite', new Uint8Array(d[0] * d[1] * 4),"
      " {headers: {'x-x': '10.5', 'x-y': '20.25', 'x-w': '30.5', 'x-h': '20.5'}}).then(() => d[0] + 'x' + d[1]))"
      ".catch(e => 'error: ' + String(e))",
      &e);
  ASSERT_TRUE(dims) << e;
  ASSERT_EQ(dims->rfind("\"error", 0), std::string::npos) << *dims;
  auto size = run_command("xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -");
  EXPECT_EQ("\"" + size.out + "\"", *dims);
}

// A layer larger than one body part goes in parts and is put together in order: its top
// half red, its bottom half blue, over a region as large as the part size needs.
TEST_F(Robust, ALayerLargerThanAPartReachesTheClipboardWhole) {
  start_region_selection();
  std::string e;
  auto got = eval_overlay(
      "window.lumivane.invoke('snapshot_region_dims', {x: 0, y: 0, w: 1200, h: 1000}).then(d => {"
      " const w = d[0], h = d[1], layer = new Uint8Array(w * h * 4);"
      " for (let i = 0; i < w * h; i++) {"
      "   const top = i < w * (h >> 1); layer[i * 4] = top ? 255 : 0; layer[i * 4 + 2] = top ? 0 : 255;"
      "   layer[i * 4 + 3] = 255; }"
      " return window.lumivane.invoke('complete_capture_composite', layer,"
      "   {headers: {'x-x': '0', 'x-y': '0', 'x-w': '1200', 'x-h': '1000'}})"
      "  .then(() => [w, h, layer.byteLength]); })"
      ".catch(e => 'error: ' + String(e))",
      &e);
  ASSERT_TRUE(got) << e;
  ASSERT_EQ(got->find("error"), std::string::npos) << *got;
  int w = 0, h = 0;
  long long bytes = 0;
  ASSERT_EQ(std::sscanf(got->c_str(), "[%d,%d,%lld]", &w, &h, &bytes), 3) << *got;
  ASSERT_GT(bytes, 4 * 1024 * 1024) << "the layer must need more than one part";
  auto px = [&](int x, int y) {
    return "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)]/%[fx:int(255*p{" +
           std::to_string(x) + "," + std::to_string(y) + "}.b)]";
  };
  auto seen = run_command("xclip -selection clipboard -t image/png -o | convert png:- -format '%wx%h " +
                          px(3, 3) + " " + px(w - 4, h - 4) + "' info:");
  EXPECT_EQ(seen.out, std::to_string(w) + "x" + std::to_string(h) + " 255/0 0/255");
}

// A body past the transport's cap, sent by the page's bridge in parts: the part that passes
// it is refused, and the page gets that refusal's own text rather than a failed load.
TEST_F(Robust, ABodyPastTheCapIsRefusedWithItsOwnText) {
  // Sending takes a while on a loaded machine: the answer is kept by the page and read once
  // it is there.
  std::string e;
  ASSERT_TRUE(eval_main(
      "(window.__big = null, window.lumivane.invoke('complete_capture_rgba', new Uint8Array(257 * 1024 * 1024),"
      " {headers: {'x-width': '1', 'x-height': '1'}}).then(() => 'ok', e => String(e))"
      ".then(r => { window.__big = r; }), true)",
      &e))
      << e;
  std::optional<std::string> answer;
  EXPECT_TRUE(wait_until([&] { return (answer = eval_main("window.__big", &e)).value_or("null") != "null"; },
                         std::chrono::seconds(120)))
      << e;
  EXPECT_EQ(answer.value_or(e), "\"request body too large\"");
  // The transport goes on: the next call is answered (once the page has let the bytes go).
  EXPECT_TRUE(wait_until([&] { return call("get_recording_status", "{}") == "\"ok\""; }, std::chrono::seconds(60)));
}

TEST_F(Robust, TheLibraryFolderIsNeverTrashed) {
  fs::path file = library_file("a.png");
  for (const fs::path& folder : {library(), library() / "Images", library() / "Images" / "2026-12" / ".."})
    EXPECT_EQ(call("move_to_trash", "{path: " + js_string(folder.string()) + "}"),
              "\"path not allowed: not a regular file\"")
        << folder;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(home_.root() / ".local/share/Trash/files/Lumivane"));
  // A path with a NUL that, cut short, would name the library folder.
  EXPECT_EQ(call("move_to_trash", "{path: " + js_string(library().string()) + " + '\\u0000/x'}"),
            "\"path contains a NUL character\"");
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(Robust, ExportNeverOverwritesTheProgramsOwnFiles) {
  set_setting("gif_fps", "12");
  const fs::path settings = home_.root() / ".config/Lumivane/settings.json";
  const std::string before = read_file(settings);
  fs::path src = library_file("a.png");
  EXPECT_EQ(call("export_capture_as", "{src: " + js_string(src.string()) + ", dest: " + js_string(settings.string()) + "}"),
            "\"path not allowed\"");
  EXPECT_EQ(read_file(settings), before);
  // Anywhere else it copies.
  EXPECT_EQ(call("export_capture_as", "{src: " + js_string(src.string()) + ", dest: " +
                                          js_string((home_.root() / "out.png").string()) + "}"),
            "\"ok\"");
  EXPECT_EQ(read_file(home_.root() / "out.png"), "not really an image");
}

TEST_F(Robust, CopyCapturePathPutsTheCheckedPathOnTheClipboard) {
  fs::path file = library_file("v.mp4");
  fs::path spelled = file.parent_path() / ".." / "2026-12" / "v.mp4";
  ASSERT_EQ(call("copy_capture_path", "{path: " + js_string(spelled.string()) + "}"), "\"ok\"");
  EXPECT_EQ(clipboard("text/uri-list"), "file://" + file.string() + "\r\n");
}

TEST_F(Robust, FailedInstantSaveKeepsTheImageOnTheClipboardAndSaysSo) {
  set_setting("save_folder", "\"" + (home_.root() / "blocker" / "shots").string() + "\"");
  // A file where the folder should be, once it was chosen.
  write_file(home_.root() / "blocker", "a file where the folder should be");
  set_setting("edit_mode", "\"instant_save\"");
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 10, y: 20, width: 50, height: 40}).then(() => 'ok', e => String(e))", &e);
  ASSERT_TRUE(r) << e;
  EXPECT_EQ(r->rfind("\"instant save_png: ", 0), 0u) << *r;
  auto size = run_command("xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -");
  EXPECT_EQ(size.out, "50x40");
  std::optional<std::string> toast;
  EXPECT_TRUE(wait_until(
      [&] {
        toast = drive(port_, "mode=toast", "document.body.innerText");
        return toast && (toast->find("clipboard") != std::string::npos || toast->find("클립보드") != std::string::npos);
      },
      std::chrono::seconds(10)))
      << toast.value_or("(no toast)");
}

// With every name of its second taken (the plain one and _01 … _99), an instant save fails
// and writes no other name; the image stays on the clipboard. The names are laid out for
// the coming seconds, so the save's second is among them whenever it comes.
TEST_F(Robust, AnInstantSaveInASecondWithAllItsNamesTakenWritesNoOtherName) {
  const fs::path folder = home_.root() / "full";
  fs::create_directories(folder);
  const auto start = std::chrono::system_clock::now();
  for (int s = 0; s < 30; ++s) {
    const std::time_t t = std::chrono::system_clock::to_time_t(start + std::chrono::seconds(s));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "Lumivane-%Y%m%d-%H%M%S", std::localtime(&t));
    write_file(folder / (std::string(stamp) + ".png"), "taken");
    for (int n = 1; n <= 99; ++n) {
      char name[64];
      std::snprintf(name, sizeof name, "%s_%02d.png", stamp, n);
      write_file(folder / name, "taken");
    }
  }
  auto count = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); };
  const auto before = count();
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 10, y: 20, width: 50, height: 40}).then(() => 'ok', e => String(e))", &e);
  ASSERT_TRUE(r) << e;
  ASSERT_LT(std::chrono::system_clock::now() - start, std::chrono::seconds(30)) << "the save came after the names laid out";
  EXPECT_NE(r->find("cannot find a unique filename for Lumivane-"), std::string::npos) << *r;
  EXPECT_NE(r->find("(too many captures in one second)"), std::string::npos) << *r;
  EXPECT_EQ(count(), before);
  auto size = run_command("xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -");
  EXPECT_EQ(size.out, "50x40");
}

// A save folder with a NUL is refused where the page sets it: nothing is stored, and the
// next save goes where saves went before, never to what the text cut at the NUL names.
TEST_F(Robust, SaveFolderWithANulIsRefused) {
  ASSERT_EQ(call("set_ui_language", "{lang: 'en'}"), "\"ok\"");
  set_setting("edit_mode", "\"instant_save\"");
  const fs::path settings = home_.root() / ".config/Lumivane/settings.json";
  const std::string before = read_file(settings);
  EXPECT_EQ(call("update_settings", "{newSettings: {save_folder: '/tmp\\u0000/evil'}}"),
            "\"Save folder (save_folder): the name contains a NUL character\"");
  EXPECT_EQ(read_file(settings), before);
  std::string e;
  const fs::path folder = home_.root() / "Pictures" / "Screenshots";
  EXPECT_EQ(eval_main("window.lumivane.invoke('get_settings').then(s => s.save_folder)", &e).value_or(e),
            nlohmann::json(folder.string()).dump());
  start_region_selection();
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 5, height: 5}).then(() => 'ok', e => String(e))", &e);
  ASSERT_TRUE(r) << e;
  EXPECT_EQ(*r, "\"ok\"");
  EXPECT_TRUE(wait_until([&] { return !saved_pngs(folder).empty(); }, std::chrono::seconds(20))) << "nothing saved in " << folder;
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

// The save folder cannot widen what the pages read. "/", a link to /etc and the program's
// own folders are refused where the page sets them; of a save folder of the user's, only
// what the program saved there is served, so /etc/passwd, the process's environment, the
// library database and a file of the user's beside a capture all answer "forbidden".
TEST_F(Robust, TheSaveFolderCannotWidenWhatThePagesRead) {
  ASSERT_EQ(call("set_ui_language", "{lang: 'en'}"), "\"ok\"");
  const fs::path link = home_.root() / "etc-link";
  fs::create_directory_symlink("/etc", link);
  const fs::path db = home_.root() / ".local/share/Lumivane/DB";
  auto fetch = [&](const std::string& url_js) {
    std::string e;
    auto r = eval_main("fetch(" + url_js + ").then(async r => r.status + ' ' + (r.ok ? (await r.arrayBuffer()).byteLength : await r.text()), e => 'failed: ' + e)", &e);
    return r ? nlohmann::json::parse(*r).get<std::string>() : e;
  };
  auto asset = [&](const fs::path& p) { return fetch("window.lumivane.convertFileSrc(" + js_string(p.string()) + ")"); };
  struct Case {
    fs::path folder;
    std::string refusal;
    fs::path then_read;  // what the folder would open to the pages
  } cases[] = {
      {"/", "a system folder cannot be the save folder: /", "/proc/self/environ"},
      {link, "a system folder cannot be the save folder: " + link.string() + " → /etc", "/etc/passwd"},
      {db, "the program's own folder cannot be the save folder: " + db.string(), db / "index.db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("update_settings", "{newSettings: {save_folder: " + js_string(c.folder.string()) + "}}"),
              nlohmann::json("Save folder (save_folder): " + c.refusal).dump());
    EXPECT_EQ(fetch("'asset://localhost/%2Fetc%2Fpasswd'"), "403 forbidden") << c.folder;
    EXPECT_EQ(asset(c.then_read), "403 forbidden") << c.folder;
  }

  // A folder of the user's that holds more than captures.
  const fs::path mine = home_.root() / "shots";
  write_file(mine / "notes.txt", "the user's own");
  set_setting("save_folder", nlohmann::json(mine.string()).dump());
  set_setting("edit_mode", "\"instant_save\"");
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 8, height: 6}).then(() => 'ok', e => String(e))", &e);
  ASSERT_TRUE(r) << e;
  ASSERT_EQ(*r, "\"ok\"");
  ASSERT_TRUE(wait_until([&] { return !saved_pngs(mine).empty(); }, std::chrono::seconds(20))) << "nothing saved in " << mine;
  const fs::path png = saved_pngs(mine).front();
  EXPECT_EQ(asset(png), "200 " + std::to_string(fs::file_size(png)));
  for (const fs::path& p : {mine / "notes.txt", fs::path("/etc/passwd"), fs::path("/proc/self/environ"), db / "index.db",
                            home_.root() / ".config/Lumivane/settings.json"})
    EXPECT_EQ(asset(p), "403 forbidden") << p;
  EXPECT_EQ(fetch("'asset://localhost/%2Fetc%2Fpasswd'"), "403 forbidden");
}

// settings.json replaced by a FIFO: the start must not wait on it.
class FifoSettings : public Robust {
 protected:
  void before_start() override {
    fs::path dir = home_.root() / ".config/Lumivane";
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);
  }
};

// Crop files of the in-place bar: a crash's leftovers go at start, and each capture's own
// go when it ends.
class CropFiles : public Robust {
 protected:
  fs::path temp() { return home_.root() / ".cache/screen-capture-tool/temp"; }
  void before_start() override {
    fs::create_directories(temp());
    fs::permissions(home_.root() / ".cache/screen-capture-tool", fs::perms::owner_all);
    fs::permissions(temp(), fs::perms::owner_all);
    write_file(temp() / "inplace_crop_1718000000000.png", "left by a crash");
    write_file(temp() / "notes.txt", "not ours");
  }
};

TEST_F(CropFiles, LeftoversGoAtStartAndACapturesCropsWhenItEnds) {
  EXPECT_TRUE(wait_until([&] { return !fs::exists(temp() / "inplace_crop_1718000000000.png"); }, std::chrono::seconds(20)));
  EXPECT_TRUE(fs::exists(temp() / "notes.txt"));
  start_region_selection();
  std::string e;
  auto path = eval_overlay("window.lumivane.invoke('crop_snapshot_region', {x: 0, y: 0, w: 40, h: 30})", &e);
  ASSERT_TRUE(path) << e;
  const fs::path crop = path->substr(1, path->size() - 2);
  EXPECT_EQ(crop.parent_path(), temp());
  EXPECT_TRUE(fs::exists(crop));
  ASSERT_EQ(eval_overlay("window.lumivane.invoke('cancel_capture').then(() => 'ok')", &e).value_or(e), "\"ok\"");
  EXPECT_FALSE(fs::exists(crop)) << "the capture ended, its crop stayed";
}

TEST_F(FifoSettings, StartsWithDefaultsAndSavesARegularFile) {
  // SetUp has seen the pages answer, so the start did not hang.
  set_setting("gif_fps", "15");
  struct stat st {};
  ASSERT_EQ(::lstat((home_.root() / ".config/Lumivane/settings.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(read_file(home_.root() / ".config/Lumivane/settings.json").find("\"gif_fps\": 15"), std::string::npos);
}

// A settings file that is not UTF-8: the program starts with the defaults, the file's bytes
// are kept beside it, and the next save writes a fresh file without touching that copy.
class NotUtf8Settings : public Robust {
 protected:
  static constexpr const char* kBytes = "{\"language\": \"\xFF\", \"gif_fps\": 12}";
  fs::path dir() { return home_.root() / ".config/Lumivane"; }
  void before_start() override {
    fs::create_directories(dir());
    write_file(dir() / "settings.json", kBytes);
  }
  std::vector<fs::path> kept() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

TEST_F(NotUtf8Settings, StartsWithDefaultsAndKeepsTheFilesBytes) {
  // SetUp has seen the pages answer: the settings were read by then.
  std::string e;
  EXPECT_EQ(eval_main("window.lumivane.invoke('get_settings').then(s => s.gif_fps)", &e).value_or(e), "15");
  auto copies = kept();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), kBytes);
  set_setting("gif_fps", "20");
  EXPECT_NE(read_file(dir() / "settings.json").find("\"gif_fps\": 20"), std::string::npos);
  EXPECT_EQ(read_file(copies[0]), kBytes);
}

// A settings file with one field the program cannot read: that field alone takes its
// default, the file as it was is kept beside it, and the user is told once, in the language
// the settings name.
class BadFieldSettings : public Robust {
 protected:
  static constexpr const char* kText =
      "{\"language\": \"en\", \"edit_mode\": \"in_place\", \"gif_fps\": \"x\", \"onboarding_completed\": true}";
  static constexpr const char* kNotice =
      "[settings] Some settings could not be read and are back at their defaults: GIF frame rate (gif_fps).";
  fs::path dir() { return home_.root() / ".config/Lumivane"; }
  void before_start() override { write_file(dir() / "settings.json", kText); }
  std::vector<fs::path> kept() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) out.push_back(e.path());
    return out;
  }
  int notices() {
    const std::string log = read_file(home_.root() / ".local/state/Lumivane/logs/Lumivane.log");
    int n = 0;
    for (auto p = log.find(kNotice); p != std::string::npos; p = log.find(kNotice, p + 1)) ++n;
    return n;
  }
  static bool message_box_shown() {
    auto ids = run_command("xdotool search --onlyvisible --name '^Lumivane$'").out;
    std::istringstream in(ids);
    for (std::string w; in >> w;)
      if (run_command("xprop -id " + w + " _NET_WM_WINDOW_TYPE").out.find("DIALOG") != std::string::npos) return true;
    return false;
  }
};

TEST_F(BadFieldSettings, TheFieldAloneTakesItsDefaultAndTheUserIsToldOnce) {
  std::string e;
  EXPECT_EQ(eval_main("window.lumivane.invoke('get_settings').then(s => [s.edit_mode, s.gif_fps, s.language].join(' '))", &e)
                .value_or(e),
            "\"in_place 15 en\"");
  auto copies = kept();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), kText);
  EXPECT_TRUE(wait_until([&] { return notices() == 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(wait_until([] { return message_box_shown(); }, std::chrono::seconds(20))) << "no message box";
  // What loaded is the file now, so the next start has nothing to tell.
  const std::string now = read_file(dir() / "settings.json");
  EXPECT_NE(now.find("\"gif_fps\": 15"), std::string::npos) << now;
  EXPECT_NE(now.find("\"edit_mode\": \"in_place\""), std::string::npos) << now;
  app_.reset();
  ASSERT_TRUE(start_and_reach(e)) << e;
  EXPECT_EQ(eval_main("window.lumivane.invoke('get_settings').then(s => s.edit_mode)", &e).value_or(e), "\"in_place\"");
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(kept().size(), 1u);
}

}  // namespace
}  // namespace lv::test
