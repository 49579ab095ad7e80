// Scrolling capture of programs this project did not write, at the wheel steps they really
// take: a plain GTK 3 text view (python3-gi) whose exact reference is the same buffer drawn
// off-screen as tall as the whole document, mousepad with a file of numbered lines and
// chromium with a local page of numbered paragraphs under a sticky header (both read back
// by the line witness: every line once, in order, evenly spaced, a misread digit told from a
// fault), and xterm, which must never get a key typed into it.
#include <fstream>
#include <iterator>

#include "imaging/image.h"
#include "line_witness.h"
#include "road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// Columns at the right edge where the programs draw their scroll bars (GTK's overlay
// indicator, chromium's bar): they show the bar's position in each frame, not the document.
constexpr int kScrollBarColumns = 24;

class ScrollSubjects : public Road {
 protected:
  void SetUp() override {
    Road::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ = home_.root() / "shots";
    set_setting("save_folder", "\"" + folder_.string() + "\"");
  }
  void TearDown() override { subject_.reset(); }

  std::optional<imaging::Image> load_png(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto img = imaging::decode_png(bytes);
    if (!img) return std::nullopt;
    return std::move(*img);
  }
  std::optional<fs::path> saved_path() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec))
      if (e.path().extension() == ".png") return e.path();
    return std::nullopt;
  }
  // Starts a scrolling capture of the window and waits for the saved PNG.
  std::optional<fs::path> capture(const std::string& id) {
    std::string e;
    auto r = eval_main("(window.lumivane.invoke('start_scroll_capture', {hwnd: " + id + "}), 'sent')", &e);
    EXPECT_TRUE(r) << e;
    std::optional<fs::path> p;
    EXPECT_TRUE(wait_until([&] { return (p = saved_path()).has_value(); }, std::chrono::seconds(120)))
        << "no image was saved";
    return p;
  }
  // The text of the toast the capture showed.
  std::string toast_text() {
    std::optional<std::string> t;
    wait_until(
        [&] {
          t = drive(port_, "mode=toast", "document.querySelector('.toast-text')?.textContent ?? ''");
          return t && *t != "\"\"";
        },
        std::chrono::seconds(20));
    return t.value_or("");
  }
  // The library lists the newest capture as "scroll", and its thumbnail exists.
  void expect_filed_with_thumbnail() {
    std::optional<std::string> uuid;
    ASSERT_TRUE(wait_until(
        [&] {
          uuid = eval_main(
              "window.lumivane.invoke('list_captures', {pinnedOnly: false, offset: 0, limit: 10})"
              ".then(l => l.filter(c => c.capture_kind === 'scroll').map(c => c.uuid)[0] ?? '')");
          return uuid && uuid->size() > 2;
        },
        std::chrono::seconds(20)))
        << "no scroll entry in the library";
    fs::path thumb = home_.root() / ".local/share/Lumivane/Thumbnails" / (uuid->substr(1, uuid->size() - 2) + ".jpg");
    EXPECT_TRUE(wait_until([&] { return fs::exists(thumb); }, std::chrono::seconds(20))) << thumb;
  }

  fs::path folder_;
  std::unique_ptr<Process> subject_;
};

// The stitched image is the text view's whole document, row for row, wherever the window
// lies: under the progress panel, or running off the bottom of the screen (where nothing of
// it was painted when the capture began).
TEST_F(ScrollSubjects, AGtkTextViewIsItsWholeDocument) {
  struct Place {
    const char* name;
    int x, y;
  };
  for (const Place& at : {Place{"under the progress panel", 660, 0}, Place{"off the bottom", 100, 800}}) {
    SCOPED_TRACE(at.name);
    fs::remove_all(folder_);
    fs::path ref = home_.root() / (std::string("reference-") + std::to_string(at.y) + ".png");
    subject_ = std::make_unique<Process>(std::vector<std::string>{
        "/usr/bin/python3", (source_dir() / "tests/desktop/subjects/gtk_text_view.py").string(), "GTK text view",
        ref.string(), "400"});
    std::string id = visible_window_id("GTK text view");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(wait_until([&] { return fs::exists(ref); }, std::chrono::seconds(30))) << "no reference";
    run_command("xdotool windowmove --sync " + id + " " + std::to_string(at.x) + " " + std::to_string(at.y));
    auto png = capture(id);
    ASSERT_TRUE(png);
    EXPECT_NE(toast_text().find("Capture complete"), std::string::npos);
    auto got = load_png(*png);
    auto want = load_png(ref);
    ASSERT_TRUE(got && want);
    ASSERT_EQ(got->width, want->width);
    ASSERT_EQ(got->height, want->height) << "the document is " << want->height << " rows high";
    int bad = -1;
    for (int y = 0; y < got->height && bad < 0; ++y)
      if (!std::equal(got->pixel(0, y), got->pixel(got->width - kScrollBarColumns, y), want->pixel(0, y))) bad = y;
    EXPECT_EQ(bad, -1) << "first row that differs from the reference";
    expect_filed_with_thumbnail();
    subject_.reset();
    ASSERT_TRUE(wait_until([&] { return run_command("xdotool search --name 'GTK text view'").out.empty(); },
                           std::chrono::seconds(10)));
  }
}

TEST_F(ScrollSubjects, MousepadGivesEveryLineOnceInOrder) {
  fs::path doc = home_.root() / "lines.txt";
  {
    std::ofstream out(doc);
    char line[80];
    for (int i = 1; i <= 300; ++i) {
      std::snprintf(line, sizeof line, "Line %03d: the quick brown fox jumps over the lazy dog\n", i);
      out << line;
    }
  }
  subject_ = std::make_unique<Process>(std::vector<std::string>{"mousepad", doc.string()});
  std::string id = visible_window_id(".*lines.txt - Mousepad", std::chrono::seconds(60));
  ASSERT_FALSE(id.empty());
  auto png = capture(id);
  ASSERT_TRUE(png);
  EXPECT_NE(toast_text().find("Capture complete"), std::string::npos);
  auto lines = read_numbered_lines(*png);
  EXPECT_EQ(first_line_fault(lines, 300), std::nullopt) << transcript(lines);
}

TEST_F(ScrollSubjects, ChromiumGivesEveryParagraphOnceUnderItsStickyHeader) {
  fs::path page = home_.root() / "page.html";
  {
    std::ofstream out(page);
    out << "<!doctype html><html><head><meta charset=\"utf-8\"><title>Numbered paragraphs</title><style>"
           "body{margin:0;font:16px sans-serif} header{position:sticky;top:0;background:#dde4ee;color:#000;"
           "padding:12px 16px;font-weight:bold} p{margin:8px 16px}</style></head><body>"
           "<header>Sticky header of the numbered page</header>";
    char p[120];
    for (int i = 1; i <= 200; ++i) {
      std::snprintf(p, sizeof p, "<p>Paragraph %03d: the quick brown fox jumps over the lazy dog.</p>", i);
      out << p;
    }
    out << "</body></html>";
  }
  subject_ = std::make_unique<Process>(std::vector<std::string>{
      "chromium", "--no-sandbox", "--user-data-dir=" + (home_.root() / "chromium").string(), "--no-first-run",
      "--no-default-browser-check", "--disable-gpu", "--window-size=1000,900", "--window-position=0,20",
      "file://" + page.string()});
  std::string id = visible_window_id("Numbered paragraphs.*", std::chrono::seconds(60));
  ASSERT_FALSE(id.empty());
  auto png = capture(id);
  ASSERT_TRUE(png);
  EXPECT_NE(toast_text().find("Capture complete"), std::string::npos);
  // The header once, above the paragraphs: a second one would be a line too many.
  auto lines = read_numbered_lines(*png);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].text.find("Sticky") != std::string::npos || lines[0].text.find("header") != std::string::npos)
      << "the first line is not the header:\n"
      << transcript(lines);
  lines.erase(lines.begin());
  EXPECT_EQ(first_line_fault(lines, 200), std::nullopt) << transcript(lines);
}

// A terminal takes Page Down as input: the capture never sends it one. Nothing reached it
// is checked once a key typed afterwards has arrived.
TEST_F(ScrollSubjects, ATerminalGetsNoKeys) {
  fs::path keys = home_.root() / "keys";
  std::string reader =
      "import os,sys,tty; tty.setraw(0); f=os.open(sys.argv[1], os.O_WRONLY|os.O_CREAT|os.O_APPEND); "
      "[os.write(f, os.read(0, 64)) for _ in iter(int, 1)]";
  subject_ = std::make_unique<Process>(std::vector<std::string>{"xterm", "-T", "Key reader", "-e", "/usr/bin/python3",
                                                                "-c", reader, keys.string()});
  std::string id = visible_window_id("Key reader");
  ASSERT_FALSE(id.empty());
  auto png = capture(id);
  ASSERT_TRUE(png);
  run_command("xdotool windowactivate --sync " + id + "; xdotool key z");
  std::string got;
  ASSERT_TRUE(wait_until(
      [&] {
        std::ifstream in(keys, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), {});
        return got.find('z') != std::string::npos;
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(got, "z");
}

}  // namespace
}  // namespace lv::test
