// Text recognition in the real program: library images get their text in the background,
// the editor's text extraction shows it in the result window, and Copy reaches the clipboard;
// the in-place bar's dialog shows its text on screen, in Korean too, and the overlay paints on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "line_witness.h"
#include "road.h"
// The X headers last: their macros (None, Bool, ...) would clash with the test framework's names.
#include "desktop/xserver.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPhrase = "Quarterly revenue report";

class Ocr : public Road {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    // Text on the root window (a bitmap background), where nothing of ours covers it.
    fs::path bg = home_.root() / "bg.xbm";
    ASSERT_EQ(run_command("convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 40 -fill black "
                          "-draw \"text 40,80 '" +
                          std::string(kPhrase) + "'\" " + bg.string())
                  .status,
              0);
    ASSERT_EQ(run_command("xsetroot -bitmap " + bg.string() + " -fg black -bg white").status, 0);
    Road::SetUp();
  }
  void TearDown() override { run_command("xsetroot -solid '#2e3440'"); }

  // One value of the library database (python's sqlite3: the CLI is no dependency).
  std::string db_query(const std::string& sql) {
    fs::path db = home_.root() / ".local/share/Lumivane/DB/index.db";
    return run_command(
               "python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
               "r=c.execute(sys.argv[2]).fetchone(); print('' if r is None else r[0], end='')\" " +
               db.string() + " \"" + sql + "\"")
        .out;
  }
  std::optional<std::string> eval_result(const std::string& js, std::string* e = nullptr) {
    return drive(port_, "mode=ocr_result", js, e);
  }
  // Opens the editor on the phrase and asks it for the text; the result window shows it.
  void extract_text_in_editor() {
    start_region_selection();
    std::string e;
    auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 20, y: 20, width: 700, height: 90}).then(() => 'ok')", &e);
    ASSERT_EQ(r.value_or(e), "\"ok\"");
    ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=editor", "document.querySelectorAll('button').length > 3", &e) == "true"; },
                           std::chrono::seconds(15)))
        << e;
    ASSERT_TRUE(drive(port_, "mode=editor",
                      "([...document.querySelectorAll('button')].find(b => b.title.endsWith('(X)')).click(), true)", &e))
        << e;
    std::optional<std::string> text;
    ASSERT_TRUE(wait_until(
        [&] {
          text = eval_result("document.querySelector('textarea')?.value ?? null");
          return text && *text != "null";
        },
        std::chrono::seconds(60)))
        << text.value_or("(no result window)");
    EXPECT_EQ(*text, "\"" + std::string(kPhrase) + "\"");
  }
  // Copy by the keyboard, as a user would: Copy closes the result window, and a window that
  // closes while the inspector waits for an answer never gives one.
  void copy_by_keyboard() {
    ASSERT_TRUE(wait_until([&] { return run_command("xdotool getactivewindow getwindowname").out == "Extract text\n"; },
                           std::chrono::seconds(10)));
    ASSERT_EQ(run_command("xdotool key ctrl+Return").status, 0);
    EXPECT_TRUE(wait_until([&] { return run_command("xclip -selection clipboard -o").out == kPhrase; },
                           std::chrono::seconds(10)))
        << run_command("xclip -selection clipboard -o").out;
  }
  bool editor_open() { return drive(port_, "mode=editor", "1").has_value(); }
  // A number of `xwininfo -id`'s report, by its label; -1 where the report has none.
  static int xwininfo_value(const std::string& info, const std::string& key) {
    auto at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
  }
  // The text the overlay's text dialog holds (a JSON string) once it has one; none if it got
  // none within a minute.
  std::optional<std::string> dialog_text() {
    std::optional<std::string> text;
    if (!wait_until(
            [&] {
              text = eval_overlay("document.querySelector('.ocr-dialog textarea')?.value ?? null");
              return text && *text != "null";
            },
            std::chrono::seconds(60)))
      return std::nullopt;
    return text;
  }
  static void write_file(const fs::path& p, const std::string& body) {
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_TRUE(f);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
  }
  // Drags a region over the screen in a fresh capture overlay, presses Extract text on the
  // in-place bar and gives the text its dialog shows.
  void extract_text_on_the_bar(int x0, int y0, int x1, int y1, std::string& plain) {
    start_region_selection();
    ASSERT_EQ(run_command("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
                          std::to_string((x0 + x1) / 2) + " " + std::to_string((y0 + y1) / 2) + " mousemove " +
                          std::to_string(x1) + " " + std::to_string(y1) + " mouseup 1")
                  .status,
              0);
    std::string e;
    ASSERT_TRUE(wait_until([&] { return eval_overlay("!!document.querySelector('.ib-text')", &e) == "true"; },
                           std::chrono::seconds(10)))
        << "no in-place bar: " << e;
    ASSERT_EQ(eval_overlay("(document.querySelector('.ib-text').click(), true)", &e).value_or(e), "true");
    auto text = dialog_text();
    ASSERT_TRUE(text) << "the dialog showed no text: " << e;
    // The JSON string's line feeds, as the dialog holds them.
    plain.clear();
    for (std::size_t i = 1; i + 1 < text->size(); ++i) {
      if ((*text)[i] == '\\' && (*text)[i + 1] == 'n') {
        plain += '\n';
        ++i;
      } else {
        plain += (*text)[i];
      }
    }
  }
  // Whether each of the lines is one whole line of the text.
  // Each of `lines` is a whole line of the text, in order. The program's recognition is a
  // reading too: one of them may be a character off (a digit misread), which no other is.
  static void expect_whole_lines(const std::string& text, const std::vector<std::string>& lines) {
    std::vector<std::string> got;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) got.push_back(l);
    std::size_t at = 0;
    int misread = 0;
    for (const auto& want : lines) {
      auto it = std::find(got.begin() + std::ptrdiff_t(at), got.end(), want);
      if (it == got.end() && misread++ == 0)
        it = std::find_if(got.begin() + std::ptrdiff_t(at), got.end(),
                          [&](const std::string& l) { return one_edit_apart(l, want); });
      if (it == got.end()) {
        ADD_FAILURE() << want << " not in its place in\n"
                      << text;
        return;
      }
      at = std::size_t(it - got.begin()) + 1;
    }
  }
  // Whether one character inserted, removed or changed turns `a` into `b`.
  static bool one_edit_apart(const std::string& a, const std::string& b) {
    if (a.size() > b.size()) return one_edit_apart(b, a);
    if (b.size() - a.size() > 1) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    if (a.size() == b.size()) return a.compare(i + std::min<std::size_t>(1, a.size() - i), std::string::npos, b, i + std::min<std::size_t>(1, b.size() - i)) == 0;
    return a.compare(i, std::string::npos, b, i + 1) == 0;
  }
};

TEST_F(Ocr, ImageCaptureGetsItsTextAndIsFoundBySearch) {
  fs::path folder = home_.root() / "shots";
  set_setting("save_folder", "\"" + folder.string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  // Started, with its worker waiting, the program has not loaded Tesseract: its module comes
  // with the first recognition.
  EXPECT_FALSE(maps_file(app_->pid(), "lumivane-ocr.so"));
  EXPECT_FALSE(maps_file(app_->pid(), "libtesseract"));
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: 20, y: 20, width: 700, height: 90}).then(() => 'ok')", &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  ASSERT_TRUE(wait_until([&] { return db_query("SELECT COUNT(*) FROM captures") == "1"; }, std::chrono::seconds(10)));
  // An idle worker looks every 5 s; recognising a crop takes well under a second more.
  ASSERT_TRUE(wait_until([&] { return db_query("SELECT ocr_status FROM captures") == "done"; }, std::chrono::seconds(20)))
      << db_query("SELECT ocr_status FROM captures");
  EXPECT_TRUE(maps_file(app_->pid(), "lumivane-ocr.so"));
  EXPECT_TRUE(maps_file(app_->pid(), "libtesseract"));
  EXPECT_EQ(db_query("SELECT ocr_text FROM captures"), kPhrase);
  // The library search finds it by a recognised word, and only by one.
  auto search = [&](const std::string& q) {
    return eval_main("window.lumivane.invoke('list_captures', {pinnedOnly: false, search: '" + q +
                     "', offset: 0, limit: 50}).then(l => l.map(x => x.uuid).join(','))")
        .value_or("(no answer)");
  };
  EXPECT_EQ(search("revenue"), "\"" + db_query("SELECT uuid FROM captures") + "\"");
  EXPECT_EQ(search("dividend"), "\"\"");
}

TEST_F(Ocr, EditorTextGoesThroughTheResultWindowToTheClipboard) {
  extract_text_in_editor();
  // The result window has the focus.
  EXPECT_EQ(run_command("xdotool getactivewindow getwindowname").out, "Extract text\n");
  // At its size, centred on the screen.
  EXPECT_EQ(run_command("xdotool getactivewindow getwindowgeometry --shell | grep -v -e WINDOW -e SCREEN | tr '\\n' ' '").out,
            "X=720 Y=340 WIDTH=480 HEIGHT=400 ");
  copy_by_keyboard();
  // An unedited editor is closed by the copy.
  EXPECT_TRUE(wait_until([&] { return !editor_open(); }, std::chrono::seconds(5)));
}

TEST_F(Ocr, CopyLeavesAnEditedEditorOpen) {
  extract_text_in_editor();
  std::string e;
  ASSERT_TRUE(drive(port_, "mode=editor", "window.lumivane.invoke('set_editor_dirty', {dirty: true}).then(() => true)", &e)) << e;
  copy_by_keyboard();
  // The result window closes only once the editor has answered its close: by then an
  // unedited editor would be gone.
  EXPECT_TRUE(wait_until([&] { return !eval_result("1").has_value(); }, std::chrono::seconds(60)))
      << "the result window stayed";
  EXPECT_TRUE(editor_open());
}

// A user of a Korean desktop without an input-method framework: GTK would type into the
// pages through Xlib's own input method, which stopped every page of the program from
// painting once a text field had the focus (the dialog's text box takes it).
class OcrKorean : public Ocr {
 protected:
  void SetUp() override {
    env_["LANG"] = "ko_KR.UTF-8";
    env_["LC_ALL"] = "ko_KR.UTF-8";
    Ocr::SetUp();
  }
  // The page's rectangle of the first element matching `selector`, as "x y w h" in root pixels
  // (the overlay covers the screen from its top left).
  std::optional<std::array<int, 4>> rect_of(const std::string& selector) {
    auto r = eval_overlay("(() => { const e = document.querySelector('" + selector +
                          "'); if (!e) return null; const b = e.getBoundingClientRect(); "
                          "return [b.x, b.y, b.width, b.height].map(Math.round).join(' '); })()");
    if (!r || *r == "null") return std::nullopt;
    std::array<int, 4> v{};
    if (std::sscanf(r->c_str(), "\"%d %d %d %d\"", &v[0], &v[1], &v[2], &v[3]) != 4) return std::nullopt;
    return v;
  }
  // Whether the screen shows `colour` over most of the rectangle (its border left out).
  bool painted(const std::array<int, 4>& r, const std::array<int, 3>& colour) {
    auto px = x_.root_rgb(r[0] + 3, r[1] + 3, r[2] - 6, r[3] - 6);
    if (px.empty()) return false;
    std::size_t n = px.size() / 3, same = 0;
    for (std::size_t i = 0; i < n; ++i) {
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(int(px[i * 3 + c]) - colour[c]) <= 12;
      same += near;
    }
    return same * 10 >= n * 6;  // the button's text takes the rest
  }
  void click_at_centre(const std::array<int, 4>& r) {
    run_command("xdotool mousemove " + std::to_string(r[0] + r[2] / 2) + " " + std::to_string(r[1] + r[3] / 2) + " click 1");
  }
  XServer x_;
};

TEST_F(OcrKorean, TheBarsDialogShowsItsTextOnScreenAndTheNextOverlayStillPaints) {
  ASSERT_TRUE(x_.ok());
  start_region_selection();
  ASSERT_EQ(run_command("xdotool mousemove 20 20 mousedown 1 mousemove 300 60 mousemove 720 110 mouseup 1").status, 0);
  std::string e;
  ASSERT_TRUE(wait_until([&] { return eval_overlay("!!document.querySelector('.ib-text')", &e) == "true"; },
                         std::chrono::seconds(10)))
      << "no in-place bar: " << e;
  auto button = rect_of(".ib-text");
  ASSERT_TRUE(button);
  EXPECT_EQ(eval_overlay("document.querySelector('.ib-text').textContent"), "\"텍스트 추출\"");
  click_at_centre(*button);
  // The page holds the text...
  auto text = dialog_text();
  ASSERT_TRUE(text) << "the dialog got no text: " << e;
  EXPECT_NE(text->find(kPhrase), std::string::npos) << *text;
  // ... and the screen shows it: the Copy button, there only with a text, in its colour.
  auto copy = rect_of(".ocr-dialog .ocr-copy");
  ASSERT_TRUE(copy);
  auto colour = eval_overlay("getComputedStyle(document.querySelector('.ocr-dialog .ocr-copy')).backgroundColor");
  std::array<int, 3> rgb{};
  ASSERT_TRUE(colour && std::sscanf(colour->c_str(), "\"rgb(%d, %d, %d)\"", &rgb[0], &rgb[1], &rgb[2]) == 3)
      << colour.value_or("?");
  EXPECT_TRUE(wait_until([&] { return painted(*copy, rgb); }, std::chrono::seconds(10)))
      << "the screen shows no Copy button at " << (*copy)[0] << "," << (*copy)[1] << ": "
      << describe_rgb(x_.root_rgb((*copy)[0] + 3, (*copy)[1] + 3, 1, 1));
  // Close, as it is shown, closes the dialog; Esc then ends the capture.
  auto close = rect_of(".ocr-dialog .ocr-buttons button");
  ASSERT_TRUE(close);
  click_at_centre(*close);
  ASSERT_TRUE(wait_until([&] { return eval_overlay("document.querySelector('.ocr-dialog') === null") == "true"; },
                         std::chrono::seconds(10)));
  run_command("xdotool key Escape");
  ASSERT_TRUE(wait_until([&] { return !x_.overlay_on_screen(); }, std::chrono::seconds(10))) << "the overlay stayed";

  // The next capture: a drag shows its selection as the pointer moves.
  start_region_selection();
  ASSERT_TRUE(wait_until([&] { return x_.overlay_on_screen(); }, std::chrono::seconds(10)));
  run_command("xdotool mousemove 300 300 mousedown 1 mousemove 320 320");
  const auto before = x_.root_rgb(0, 0, 1920, 1080);
  run_command("xdotool mousemove 900 700 mousemove 1000 800");
  double changed = 0;
  EXPECT_TRUE(wait_until([&] { return (changed = differing_share(before, x_.root_rgb(0, 0, 1920, 1080))) > 0.1; },
                         std::chrono::seconds(10)))
      << "share of the screen that changed: " << changed;
  run_command("xdotool key Escape mouseup 1");
}

// mousepad in its default monospace font, with numbered lines: the text an editor shows.
class OcrMousepad : public Ocr {
 protected:
  static std::string line(int n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Line %03d: The quick brown fox jumps over the lazy dog. Section %d.", n, n);
    return buf;
  }
  void SetUp() override {
    Ocr::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (run_command("command -v mousepad").status != 0) GTEST_SKIP() << "mousepad missing (apt-get install mousepad)";
    fs::path file = home_.root() / "lines.txt";
    std::string body;
    for (int i = 1; i <= 40; ++i) body += line(i) + "\n";
    write_file(file, body);
    editor_ = std::make_unique<Process>(std::vector<std::string>{"mousepad", file.string()});
    std::string id;
    ASSERT_TRUE(wait_until(
        [&] {
          id = run_command("xdotool search --onlyvisible --name 'lines.txt - Mousepad' | head -1").out;
          return !id.empty();
        },
        std::chrono::seconds(30)))
        << "mousepad did not map its window";
    id.pop_back();
    run_command("xdotool windowmove " + id + " 0 0 windowsize " + id + " 1000 700 windowactivate " + id);
    // Where its client area lies once moved, and the text drawn there: its first twelve lines
    // as the line witness reads them.
    std::string seen;
    ASSERT_TRUE(wait_until(
        [&] {
          auto info = run_command("xwininfo -id " + id).out;
          auto value = [&](const std::string& key) { return xwininfo_value(info, key); };
          x_ = value("Absolute upper-left X:");
          y_ = value("Absolute upper-left Y:");
          if (x_ < 0 || x_ > 40 || y_ < 0 || y_ > 80 || value("Width:") != 1000) return false;
          const fs::path shot = home_.root() / "shown.png";
          if (run_command("import -window root -crop 618x320+" + std::to_string(x_) + "+" + std::to_string(y_) + " " +
                          shot.string())
                  .status != 0)
            return false;
          auto lines = read_numbered_lines(shot);
          seen = transcript(lines);
      // The document's lines, below the menu and any bar over the text.
          std::erase_if(lines, [](const WitnessLine& l) {
            for (const char* w : {"quick", "brown", "jumps", "lazy"})
              if (l.text.find(w) != std::string::npos) return false;
            return true;
          });
          if (lines.size() < 12) return false;
          lines.resize(12);
          return !first_line_fault(lines, 12);
        },
        std::chrono::seconds(30)))
        << "mousepad's text did not show at the top left:\n"
        << seen;
  }
  void TearDown() override {
    editor_.reset();
    Ocr::TearDown();
  }
  // The known lines 2 to 12 (the first holds the text cursor), each a line of the text.
  void expect_known_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (int i = 2; i <= 12; ++i) lines.push_back(line(i));
    expect_whole_lines(text, lines);
  }

  std::unique_ptr<Process> editor_;
  int x_ = 0, y_ = 0;
};

TEST_F(OcrMousepad, ExtractTextOnTheInPlaceBarReadsTheEditorsLines) {
  // A drag over the editor's first lines brings up the in-place bar.
  std::string text;
  extract_text_on_the_bar(x_, y_, x_ + 618, y_ + 320, text);
  if (HasFatalFailure()) return;
  expect_known_lines(text);
}

TEST_F(OcrMousepad, LibraryFindsTheCaptureByAWordOfTheEditorsText) {
  set_setting("save_folder", "\"" + (home_.root() / "shots").string() + "\"");
  set_setting("edit_mode", "\"instant_save\"");
  start_region_selection();
  std::string e;
  auto r = eval_overlay("window.lumivane.invoke('confirm_capture', {x: " + std::to_string(x_) + ", y: " +
                            std::to_string(y_) + ", width: 618, height: 320}).then(() => 'ok')",
                        &e);
  ASSERT_EQ(r.value_or(e), "\"ok\"");
  ASSERT_TRUE(wait_until([&] { return db_query("SELECT ocr_status FROM captures") == "done"; }, std::chrono::seconds(30)))
      << db_query("SELECT ocr_status FROM captures");
  expect_known_lines(db_query("SELECT ocr_text FROM captures"));
  auto search = [&](const std::string& q) {
    return eval_main("window.lumivane.invoke('list_captures', {pinnedOnly: false, search: '" + q +
                     "', offset: 0, limit: 50}).then(l => l.map(x => x.uuid).join(','))")
        .value_or("(no answer)");
  };
  const std::string uuid = "\"" + db_query("SELECT uuid FROM captures") + "\"";
  EXPECT_EQ(search("quick"), uuid);
  EXPECT_EQ(search("Section 7"), uuid);
  EXPECT_EQ(search("giraffe"), "\"\"");
}

// xterm in white on black: the text a program printed while it waits for input, and the
// cursor block at the start of the empty line below it.
class OcrXterm : public Ocr {
 protected:
  const std::vector<std::string> lines_ = {
      "Please look at the last lines of the log before you leave.",
      "The little lamp on the left blinks while the list loads.",
      "Let me know if the link still fails; I will look later.",
      "Thank you for helping us test the new release this week.",
  };
  void SetUp() override {
    Ocr::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (run_command("command -v xterm").status != 0) GTEST_SKIP() << "xterm missing (apt-get install xterm)";
    fs::path file = home_.root() / "notes.txt";
    std::string body;
    for (const auto& l : lines_) body += l + "\n";
    write_file(file, body);
    term_ = std::make_unique<Process>(std::vector<std::string>{
        "xterm", "-geometry", "66x8+0+0", "-bg", "black", "-fg", "white", "-fa", "Monospace", "-fs", "11", "-T",
        "lv-notes", "-e", "sh", "-c", "cat '" + file.string() + "'; exec cat"});
    std::string id = visible_window_id("lv-notes", std::chrono::seconds(30));
    ASSERT_FALSE(id.empty()) << "xterm did not map its window";
    // With the focus, xterm draws its cursor as a solid block.
    run_command("xdotool windowactivate --sync " + id);
    ASSERT_TRUE(wait_until([&] { return run_command("xdotool getactivewindow").out == id + "\n"; },
                           std::chrono::seconds(10)))
        << "xterm did not get the focus";
    auto info = run_command("xwininfo -id " + id).out;
    auto value = [&](const std::string& key) { return xwininfo_value(info, key); };
    x_ = value("Absolute upper-left X:");
    y_ = value("Absolute upper-left Y:");
    ASSERT_GE(x_, 0);
    ASSERT_GE(y_, 0);
    // The text is on the screen once the tesseract command reads its first line there.
    ASSERT_TRUE(wait_until(
        [&] {
          const std::string shot = (home_.root() / "shown.png").string();
          return run_command("import -window root -crop 540x110+" + std::to_string(x_) + "+" + std::to_string(y_) + " " +
                             shot + " && OMP_THREAD_LIMIT=1 tesseract " + shot + " - 2>/dev/null")
                     .out.find(lines_[0]) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << "xterm's text did not show";
  }
  void TearDown() override {
    term_.reset();
    Ocr::TearDown();
  }

  std::unique_ptr<Process> term_;
  int x_ = 0, y_ = 0;
};

TEST_F(OcrXterm, ExtractTextReadsTheLineAboveTheCursorBlockWhole) {
  // The region takes in the text and the cursor block below it.
  std::string text;
  extract_text_on_the_bar(x_, y_, x_ + 540, y_ + 110, text);
  if (HasFatalFailure()) return;
  expect_whole_lines(text, lines_);
}

}  // namespace
}  // namespace lv::test
