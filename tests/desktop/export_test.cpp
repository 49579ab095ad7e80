// Every road that finishes a still image, run through the real program one after another:
// what each leaves on disk, on the clipboard (its targets, and the file it names), in the
// toast and in the library. The rows of the table are the roads; what differs between them
// is only which of the steps they ask for.
#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "road.h"
#include "support/scroll_document.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An opaque PNG of w x h drawn by the page, as the pages hand theirs over (a JSON list).
std::string page_png(int w, int h) {
  return "new Promise(r => { const c = document.createElement('canvas'); c.width = " + std::to_string(w) +
         "; c.height = " + std::to_string(h) +
         "; const g = c.getContext('2d'); g.fillStyle = '#3080c0'; g.fillRect(0, 0, c.width, c.height);"
         " c.toBlob(b => b.arrayBuffer().then(a => r(Array.from(new Uint8Array(a)))), 'image/png'); })";
}

// The answer of a call as the table compares it: "ok" or the error's text.
std::string answered(const std::string& call) { return "(" + call + ").then(() => 'ok', e => String(e))"; }

class Exports : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    saves_ = home_.root() / "shots";
    documents_ = home_.root() / "Documents" / "ScreenCapture";
    set_setting("save_folder", "\"" + saves_.string() + "\"");
  }

  std::set<fs::path> files_in(const fs::path& dir) {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir, ec)) out.insert(f.path());
    return out;
  }
  std::string clipboard(const std::string& target) {
    return run_command("xclip -selection clipboard -t " + target + " -o 2>/dev/null").out;
  }
  // Someone else owns the clipboard: what a road puts there afterwards is its own.
  void take_clipboard() {
    run_command("printf lv-export-marker | xclip -selection clipboard -i >/dev/null 2>&1");
    ASSERT_TRUE(wait_until([&] { return clipboard("UTF8_STRING") == "lv-export-marker"; }, 10s));
  }
  // The shown toast: its kind and its text; none while no toast page is up.
  std::optional<std::string> toast() {
    auto t = drive(port_, "mode=toast",
                   "(() => { const r = document.querySelector('.toast-root'), t = document.querySelector('.toast-text');"
                   " return r && t ? r.className.split(' ')[1] + '|' + t.innerText : null; })()");
    if (!t || *t == "null") return std::nullopt;
    return t->substr(1, t->size() - 2);
  }
  // The library's rows, newest first: "kind WxH export-path".
  std::vector<std::string> rows() {
    auto r = eval_main(
        "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 100})"
        ".then(l => l.map(c => c.capture_kind + ' ' + c.width + 'x' + c.height + ' ' + (c.export_path ?? '-')).join('\\n'))");
    std::vector<std::string> out;
    if (!r || r->size() < 2) return out;
    std::string s = r->substr(1, r->size() - 2);
    for (std::size_t at = 0; !s.empty() && at != std::string::npos;) {
      auto nl = s.find("\\n", at);
      out.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      at = nl == std::string::npos ? nl : nl + 2;
    }
    return out;
  }
  std::string size_of(const fs::path& f) { return run_command("identify -format '%wx%h' " + f.string()).out; }

  fs::path saves_, documents_;
};

TEST_F(Exports, EveryRoadSavesCopiesAnnouncesAndFilesAsItAsks) {
  // The subjects: a plain X client for the window road, a long document for the scrolling one.
  auto window = std::make_unique<Process>(
      std::vector<std::string>{LV_COLOR_WINDOW, "lv-export-window", "200", "150", "320", "240"});
  ASSERT_FALSE(visible_window_id("lv-export-window").empty());
  lv::testing::DocSpec doc_spec;
  doc_spec.doc_rows = 600;
  Process doc({LV_SCROLL_DOC_CLIENT, "lv-export-document", (home_.root() / "offset").string(),
               std::to_string(doc_spec.doc_rows)});
  const std::string doc_id = visible_window_id("lv-export-document");
  ASSERT_FALSE(doc_id.empty());
  std::string e;
  auto listed = eval_main(
      "window.lumivane.invoke('list_windows').then(l => l.filter(w => w.title === 'lv-export-window')"
      ".map(w => w.hwnd + ' ' + w.width + 'x' + w.height)[0])",
      &e);
  ASSERT_TRUE(listed && listed->size() > 2) << e;
  const std::string win = listed->substr(1, listed->size() - 2);
  const std::string hwnd = win.substr(0, win.find(' ')), window_size = win.substr(win.find(' ') + 1);
  auto mon = eval_main("window.lumivane.invoke('list_monitors').then(l => l[0].width + 'x' + l[0].height)", &e);
  ASSERT_TRUE(mon) << e;
  const std::string screen = mon->substr(1, mon->size() - 2);
  const auto long_image = lv::testing::doc_expected(doc_spec, doc_spec.max_offset());
  const std::string long_size = std::to_string(long_image.width) + "x" + std::to_string(long_image.height);

  enum Page {
    Main,
    Overlay,
    Editor
  };
  enum class Row {
    New,
    ExportPath
  };  // a new entry, or the session's entry gets the file
  struct Case {
    const char* road;
    std::function<void()> before;  // puts the program where the road starts
    Page page;
    std::string call;              // answers "ok"
    const fs::path* folder;        // where the file is saved; none: nothing is saved
    std::string size;              // the image's size
    std::string toast;             // "toast-saved" (with the file's name) or "toast-copy"
    Row row;
    std::string kind;              // the entry's capture kind (a new entry)
    bool export_path;              // the entry's export path is the saved file
  };
  auto instant = [&] { set_setting("edit_mode", "\"instant_save\""); };
  auto selection = [&] {
    set_setting("edit_mode", "\"hybrid\"");
    start_region_selection();
  };
  auto editor = [&] {
    selection();
    ASSERT_EQ(eval_overlay(answered("window.lumivane.invoke('confirm_capture', {x: 0, y: 0, width: 64, height: 48})"))
                  .value_or(""),
              "\"ok\"");
    ASSERT_TRUE(wait_until([&] { return drive(port_, "mode=editor", "window.lumivane.invoke('get_editor_image_path')").has_value(); }, 15s));
  };
  auto none = [] {};
  const Case cases[] = {
      {"instant save of a region", [&] { instant(); start_region_selection(); }, Overlay,
       "window.lumivane.invoke('confirm_capture', {x: 10, y: 20, width: 50, height: 40})", &saves_, "50x40",
       "toast-saved", Row::New, "region", true},
      {"instant save of a monitor", instant, Main, "window.lumivane.invoke('capture_full_screen', {monitorIndex: 0})",
       &saves_, screen, "toast-saved", Row::New, "fullscreen", true},
      {"instant save of all monitors", instant, Main, "window.lumivane.invoke('capture_virtual_screen')", &saves_,
       screen, "toast-saved", Row::New, "virtual", true},
      {"instant save of a window", instant, Main, "window.lumivane.invoke('capture_window', {hwnd: " + hwnd + "})",
       &saves_, window_size, "toast-saved", Row::New, "window", true},
      {"quick copy on the overlay", selection, Overlay,
       "window.lumivane.invoke('copy_snapshot_region', {x: 0, y: 0, w: 30, h: 20})", nullptr, "30x20", "toast-copy",
       Row::New, "region", false},
      {"composed copy on the overlay", selection, Overlay,
       "window.lumivane.invoke('complete_capture_composite', new Uint8Array(30 * 20 * 4),"
       " {headers: {'x-x': '0', 'x-y': '0', 'x-w': '30', 'x-h': '20'}})",
       nullptr, "30x20", "toast-copy", Row::New, "region", false},
      {"copy of the page's pixels", none, Main,
       "window.lumivane.invoke('complete_capture_rgba', new Uint8Array(8 * 6 * 4).fill(255),"
       " {headers: {'x-width': '8', 'x-height': '6'}})",
       nullptr, "8x6", "toast-copy", Row::New, "region", false},
      {"save of the in-place bar", selection, Overlay,
       page_png(40, 30) + ".then(b => window.lumivane.invoke('save_with_dialog', {pngBytes: b}))", &saves_, "40x30",
       "toast-saved", Row::New, "region", true},
      // Nothing of another window over the document while it scrolls.
      {"scrolling capture", [&] { window.reset(); }, Main,
       "window.lumivane.invoke('start_scroll_capture', {hwnd: " + doc_id + "})", &saves_, long_size,
       "toast-saved", Row::New, "scroll", false},
      {"copy of the editor", editor, Editor,
       page_png(64, 48) + ".then(b => window.lumivane.invoke('complete_capture', {pngBytes: b, saveFile: false}))",
       nullptr, "64x48", "toast-copy", Row::New, "region", false},
      {"save of the editor into Documents", none, Editor,
       page_png(64, 48) + ".then(b => window.lumivane.invoke('complete_capture', {pngBytes: b, saveFile: true}))",
       &documents_, "64x48", "toast-saved", Row::ExportPath, "", true},
      {"save of the editor", none, Editor,
       page_png(64, 48) + ".then(b => window.lumivane.invoke('save_with_dialog', {pngBytes: b}))", &saves_, "64x48",
       "toast-saved", Row::ExportPath, "", true},
  };

  std::size_t entries = 0;  // the library's, as the roads before filed them
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    // One road at a time: the last toast has closed and the clipboard is someone else's.
    ASSERT_TRUE(wait_until([&] { return !drive(port_, "mode=toast", "1").has_value(); }, 15s));
    take_clipboard();
    c.before();
    if (HasFatalFailure()) return;
    const auto saves_before = files_in(saves_), documents_before = files_in(documents_);
    const char* page = c.page == Main ? "=lumivane://localhost/" : (c.page == Overlay ? "mode=overlay" : "mode=editor");
    // The toast closes itself after a few seconds: it is watched for from before the call,
    // the copy's or the save's (which names the file).
    std::mutex m;
    std::optional<std::string> shown, last;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
      while (!stop) {
        auto t = toast();
        std::lock_guard<std::mutex> l(m);
        if (t) last = t;
        if (t && t->starts_with(c.toast + "|") && (c.folder == nullptr || t->find("Lumivane-") != std::string::npos)) {
          shown = t;
          return;
        }
      }
    });
    const std::string answer = drive(port_, page, answered(c.call), &e).value_or(e);
    EXPECT_TRUE(wait_until(
        [&] {
          std::lock_guard<std::mutex> l(m);
          return shown.has_value();
        },
        20s))
        << last.value_or("(no toast)");
    stop = true;
    watcher.join();
    ASSERT_EQ(answer, "\"ok\"");

    // The file on disk: one new "Lumivane-…png" of the image's size, where the road saves.
    std::optional<fs::path> file;
    for (const fs::path* dir : {&saves_, &documents_}) {
      const auto& before = dir == &saves_ ? saves_before : documents_before;
      for (const auto& f : files_in(*dir))
        if (!before.count(f)) {
          EXPECT_EQ(dir, c.folder) << f;
          EXPECT_FALSE(file) << "a second file " << f;
          file = f;
        }
    }
    EXPECT_EQ(file.has_value(), c.folder != nullptr);
    if (file) {
      EXPECT_TRUE(std::regex_match(file->filename().string(), std::regex(R"(Lumivane-\d{8}-\d{6}(_\d{2})?\.png)")))
          << *file;
      EXPECT_EQ(size_of(*file), c.size);
      EXPECT_NE(shown.value_or("").find(file->filename().string()), std::string::npos) << shown.value_or("");
    }

    // The clipboard: the image always, and the saved file's references when there is one.
    const std::string targets = clipboard("TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("text/uri-list") != std::string::npos, file.has_value()) << targets;
    EXPECT_EQ(targets.find("x-special/gnome-copied-files") != std::string::npos, file.has_value()) << targets;
    if (file) {
      EXPECT_EQ(clipboard("text/uri-list"), "file://" + file->string() + "\r\n");
    }
    EXPECT_EQ(run_command("xclip -selection clipboard -t image/png -o | identify -format '%wx%h' -").out, c.size);

    // The library: a new entry of the road's kind and size, or the session's entry now
    // naming the file it saved.
    std::vector<std::string> now;
    const std::string path = file ? file->string() : "-";
    if (c.row == Row::New) {
      const std::string want = c.kind + " " + c.size + " " + (c.export_path ? path : "-");
      EXPECT_TRUE(wait_until(
          [&] {
            now = rows();
            return now.size() == entries + 1 && now.front() == want;
          },
          10s))
          << (now.empty() ? "(no rows)" : now.front()) << " != " << want;
      ++entries;
    } else {
      EXPECT_TRUE(wait_until(
          [&] {
            now = rows();
            return now.size() == entries && !now.empty() && now.front().ends_with(" " + path);
          },
          10s))
          << (now.empty() ? "(no rows)" : now.front());
    }

    // The road gave the capture back: the overlay's in-place roads end it as the page does.
    if (c.page == Overlay) {
      ASSERT_TRUE(eval_overlay(answered("window.lumivane.invoke('cancel_capture')")));
    }
  }
  // The editor's session ends with its cancel (its window goes with the call).
  ASSERT_TRUE(drive(port_, "mode=editor", "(setTimeout(() => window.lumivane.invoke('cancel_editor'), 100), true)"));
  ASSERT_TRUE(wait_until([&] { return !drive(port_, "mode=editor", "1").has_value(); }, 10s));
  start_region_selection();
}

}  // namespace
}  // namespace lv::test
