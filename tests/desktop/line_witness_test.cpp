// The line witness on frames grabbed from real programs (mousepad, chromium, xterm, geany,
// gnome-text-editor, firefox): the image as it
// was passes, and so does one digit made unreadable; a line dropped, repeated, swapped with
// its neighbour or cut by a few rows fails. The judge alone is tried on lines as read.
#include "desktop/line_witness.h"

#include <gtest/gtest.h>

#include "imaging/image.h"
#include "support/desktop.h"
#include "support/temp_home.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// ---- the judge on lines as a reading gives them ----------------------------------------

WitnessLine line(int top, std::optional<int> number, std::uint64_t hash = 0) {
  WitnessLine l;
  l.top = top;
  l.bottom = top + 11;
  l.number = number;
  l.text = number ? "Line " + std::to_string(*number) : "Line ???";
  l.pixels_hash = hash ? hash : static_cast<std::uint64_t>(top) + 1000;
  return l;
}

// Ten lines 18 rows apart, numbered 1 … 10.
std::vector<WitnessLine> ten() {
  std::vector<WitnessLine> v;
  for (int i = 0; i < 10; ++i) v.push_back(line(18 * i, i + 1));
  return v;
}

TEST(LineWitnessJudge, TellsMisreadsFromFaults) {
  struct Case {
    const char* name;
    std::function<void(std::vector<WitnessLine>&)> change;
    bool passes;
  } cases[] = {
      {"as read", [](auto&) {}, true},
      {"a digit misread between right lines", [](auto& v) { v[4].number = 9; }, true},
      {"no number read", [](auto& v) { v[4].number.reset(); }, true},
      {"the first line misread", [](auto& v) { v[0].number = 7; }, true},
      {"the last line misread", [](auto& v) { v[9].number = 18; }, true},
      {"misread, then read right again", [](auto& v) { v[4].number = 9, v[4].second_number = 5; }, true},
      {"two lines misread apart", [](auto& v) { v[2].number = 8, v[6].number = 1; }, true},
      {"two lines misread in a row", [](auto& v) { v[4].number = 9, v[5].number = 8; }, false},
      {"swapped", [](auto& v) { v[4].number = 6, v[5].number = 5; }, false},
      {"a line missing",
       [](auto& v) {
         v.erase(v.begin() + 4);
         for (std::size_t i = 4; i < v.size(); ++i) v[i].top -= 18;
       },
       false},
      {"the last line missing", [](auto& v) { v.pop_back(); }, false},
      {"a line repeated",
       [](auto& v) {
         v.insert(v.begin() + 5, v[4]);
         for (std::size_t i = 5; i < v.size(); ++i) v[i].top += 18;
       },
       false},
      {"a line in another's place, pixel for pixel",
       [](auto& v) {
         v[4].number = 8;
         v[4].pixels_hash = v[7].pixels_hash;
       },
       false},
      {"rows cut out of a line",
       [](auto& v) {
         for (std::size_t i = 5; i < v.size(); ++i) v[i].top -= 6;
       },
       false},
      {"a line a row lower", [](auto& v) { v[5].top += 1; }, true},
      {"a line three rows lower", [](auto& v) { v[5].top += 3; }, false},
  };
  for (const auto& c : cases) {
    auto v = ten();
    c.change(v);
    auto fault = first_line_fault(v, 10);
    EXPECT_EQ(!fault.has_value(), c.passes) << c.name << ": " << fault.value_or("no fault");
  }
  // Spacing can be left unchecked; many misreads are a damaged image.
  auto cut = ten();
  for (std::size_t i = 5; i < cut.size(); ++i) cut[i].top -= 6;
  EXPECT_FALSE(first_line_fault(cut, 10, -1));
  std::vector<WitnessLine> many;
  for (int i = 0; i < 60; ++i) many.push_back(line(18 * i, i % 2 == 1 && i < 10 ? std::nullopt : std::optional(i + 1)));
  EXPECT_EQ(first_line_fault(many, 60).value_or(""), "5 lines misread, more than a reading of correct pixels does");
  many[1].number = 2;
  EXPECT_FALSE(first_line_fault(many, 60));
}

TEST(LineWitnessJudge, SaysWhereTheFirstFaultIs) {
  auto v = ten();
  v.erase(v.begin() + 4);
  for (std::size_t i = 4; i < v.size(); ++i) v[i].top -= 18;
  EXPECT_EQ(first_line_fault(v, 10).value_or(""),
            "9 lines read where 10 are expected: row 72, where line 005 belongs, reads \"Line 6\"");
  v = ten();
  v[2].number = 8;  // a misread before the fault is passed over
  EXPECT_EQ(first_line_fault(v, 11).value_or(""),
            "10 lines read where 11 are expected: line 011 and those after it are missing");
}

// ---- the witness on real frames -----------------------------------------------------

class LineWitness : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"tesseract", "convert"})
      ASSERT_EQ(run_command(std::string("command -v ") + tool + " >/dev/null").status, 0)
          << tool << " missing (scripts/setup installs tesseract-ocr and imagemagick)";
  }
  // The text rows of a frame grabbed from a real program.
  imaging::Image frame(const char* name, int x, int y, int w, int h) {
    auto bytes = read_file(source_dir() / "tests/scroll_capture/frames" / name);
    auto img = imaging::decode_png({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(img) << name;
    if (!img) return {};
    imaging::Image out(w, h);
    for (int r = 0; r < h; ++r)
      std::copy(img->pixel(x, y + r), img->pixel(x + w, y + r), out.pixel(0, r));
    return out;
  }
  std::vector<WitnessLine> read(const imaging::Image& img, const std::string& name) {
    fs::path p = home_.root() / (name + ".png");
    auto png = imaging::encode_png(img);
    EXPECT_TRUE(png);
    write_file(p, std::string(png->begin(), png->end()));
    return read_numbered_lines(p);
  }
  // The rows of line i (from 0) and the gap below it, halfway to its neighbours.
  static std::pair<int, int> band(const std::vector<WitnessLine>& lines, std::size_t i) {
    const int from = i == 0 ? 0 : (lines[i - 1].bottom + lines[i].top) / 2;
    const int to = (lines[i].bottom + lines[i + 1].top) / 2;
    return {from, to};
  }
  static imaging::Image rows(const imaging::Image& img, const std::vector<std::pair<int, int>>& spans) {
    int h = 0;
    for (auto [a, b] : spans) h += b - a;
    imaging::Image out(img.width, h);
    int at = 0;
    for (auto [a, b] : spans)
      for (int r = a; r < b; ++r, ++at) std::copy(img.pixel(0, r), img.pixel(img.width, r), out.pixel(0, at));
    return out;
  }

  // The faults made of the image: every one fails, the misread digit passes.
  void expect_faults_caught(const imaging::Image& good, const std::string& name, int count) {
    auto lines = read(good, name);
    ASSERT_EQ(first_line_fault(lines, count), std::nullopt) << transcript(lines);
    const std::size_t k = static_cast<std::size_t>(count) / 2;  // the line the faults are made at
    const auto [a, b] = band(lines, k);
    const auto [c, d] = band(lines, k + 1);
    const int end = good.height;
    struct Fault {
      std::string what;
      imaging::Image img;
    } faults[] = {
        {"dropped", rows(good, {{0, a}, {b, end}})},
        {"repeated", rows(good, {{0, b}, {a, end}})},
        {"swapped", rows(good, {{0, a}, {c, d}, {a, b}, {d, end}})},
        // A join three rows off, inside a line's glyphs: every line still reads right.
        {"cut", rows(good, {{0, lines[k].top + 4}, {lines[k].top + 7, end}})},
    };
    for (auto& f : faults) {
      auto got = read(f.img, name + "-" + f.what);
      EXPECT_NE(first_line_fault(got, count), std::nullopt) << name << " " << f.what << ":\n"
                                                            << transcript(got);
    }
    // The last digit of line k's number blotted out: the line is there, its number unreadable.
    imaging::Image blotted = good;
    ASSERT_GE(lines[k].words.size(), 2u);
    const WitnessWord& w = lines[k].words[1];
    const int digit = w.width / 4;  // three digits and a colon
    for (int y = w.top; y < w.top + w.height; ++y)
      for (int x = w.left + 2 * digit; x < w.left + 3 * digit; ++x) std::fill(blotted.pixel(x, y), blotted.pixel(x, y) + 3, 0);
    auto got = read(blotted, name + "-blotted");
    ASSERT_EQ(got.size(), lines.size()) << transcript(got);
    const int own = static_cast<int>(k) + 1;
    ASSERT_NE(got[k].number, own) << "the blot left the number readable:\n"
                                  << transcript(got);
    EXPECT_NE(got[k].second_number, own);
    EXPECT_EQ(first_line_fault(got, count), std::nullopt) << transcript(got);
  }

  TempHome home_;
};

TEST_F(LineWitness, MousepadLinesFaultsFailAndABlottedDigitPasses) {
  expect_faults_caught(frame("mp_0.png", 0, 52, 640, 414), "mousepad", 23);
}

TEST_F(LineWitness, ChromiumParagraphsFaultsFailAndABlottedDigitPasses) {
  expect_faults_caught(frame("chr_0.png", 4, 188, 970, 704), "chromium", 26);
}

// The other programs whose scrolling capture is read back line by line, each in its own font.
TEST_F(LineWitness, XtermLinesFaultsFailAndABlottedDigitPasses) {
  expect_faults_caught(frame("xterm_0.png", 0, 0, 600, 380), "xterm", 20);
}

TEST_F(LineWitness, GeanyLinesFaultsFailAndABlottedDigitPasses) {
  expect_faults_caught(frame("geany_0.png", 0, 0, 460, 188), "geany", 11);
}

TEST_F(LineWitness, GnomeTextEditorLinesFaultsFailAndABlottedDigitPasses) {
  expect_faults_caught(frame("gte_0.png", 0, 0, 520, 440), "gnome-text-editor", 22);
}

TEST_F(LineWitness, FirefoxLinesFaultsFailAndABlottedDigitPasses) {
  expect_faults_caught(frame("ff_0.png", 0, 0, 520, 650), "firefox", 26);
}

}  // namespace
}  // namespace lv::test
