#include "desktop/line_witness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>

#include "imaging/image.h"
#include "support/desktop.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

// The white border around the image that tesseract reads: text at the very edge is read too.
constexpr int kBorder = 16;

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// `token` as a number of `digits` digits, the look-alike letters read as digits.
std::optional<int> as_number(std::string token, int digits) {
  while (!token.empty() && std::ispunct(static_cast<unsigned char>(token.back())) && token.back() != '|' &&
         token.back() != '@')
    token.pop_back();
  if (static_cast<int>(token.size()) != digits) return std::nullopt;
  int n = 0;
  for (char c : token) {
    int d;
    if (std::isdigit(static_cast<unsigned char>(c))) d = c - '0';
    else if (c == 'O' || c == 'o' || c == 'Q' || c == 'D' || c == '@') d = 0;
    else if (c == 'I' || c == 'l' || c == '|') d = 1;
    else if (c == 'S') d = 5;
    else return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The number of a line of these words: the second word, or the end of the first.
std::optional<int> number_of(const std::vector<std::string>& words, int digits) {
  if (words.size() >= 2)
    if (auto n = as_number(words[1], digits)) return n;
  if (!words.empty()) {
    std::string first = words[0];
    while (!first.empty() && std::ispunct(static_cast<unsigned char>(first.back()))) first.pop_back();
    if (static_cast<int>(first.size()) > digits && std::isalpha(static_cast<unsigned char>(first[0])))
      return as_number(first.substr(first.size() - std::size_t(digits)), digits);
  }
  return std::nullopt;
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

bool follows_on(const std::vector<WitnessLine>& lines, std::size_t i) {
  const auto& n = lines[i].number;
  if (!n) return false;
  if (i > 0 && lines[i - 1].number && *n == *lines[i - 1].number + 1) return true;
  if (i + 1 < lines.size() && lines[i + 1].number && *n == *lines[i + 1].number - 1) return true;
  return false;
}

// A folder of its own for the witness's files, removed with it.
class Scratch {
 public:
  Scratch() {
    std::string t = (fs::temp_directory_path() / "lv-witness-XXXXXX").string();
    if (::mkdtemp(t.data())) dir_ = t;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

std::string row_word(int row) { return "row " + std::to_string(row); }

std::string number_text(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

}  // namespace

std::vector<WitnessLine> read_numbered_lines(const fs::path& png, int digits) {
  std::ifstream in(png, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto img = imaging::decode_png(bytes);
  if (!img) {
    ADD_FAILURE() << "the line witness cannot read " << png << ": " << img.error();
    return {};
  }
  Scratch scratch;
  if (scratch.dir().empty()) {
    ADD_FAILURE() << "the line witness has no folder for its files";
    return {};
  }
  const fs::path padded = scratch.dir() / "page.png";
  if (run_command("convert " + quoted(png) + " -bordercolor white -border " + std::to_string(kBorder) + " " +
                  quoted(padded))
          .status != 0) {
    ADD_FAILURE() << "convert (imagemagick) could not pad " << png;
    return {};
  }
  auto tsv = run_command("OMP_THREAD_LIMIT=1 tesseract " + quoted(padded) + " stdout --psm 6 tsv 2>/dev/null");
  if (tsv.status != 0) {
    ADD_FAILURE() << "the tesseract command failed on " << png << " (scripts/setup installs tesseract-ocr)";
    return {};
  }
  // One entry per word (level 5), grouped by its block, paragraph and line: tesseract lists
  // them in reading order, which for one block is top to bottom.
  std::map<std::tuple<int, int, int>, WitnessLine> by_line;
  std::vector<std::tuple<int, int, int>> order;
  std::istringstream rows(tsv.out);
  for (std::string row; std::getline(rows, row);) {
    auto f = split(row, '\t');
    if (f.size() < 12 || f[0] != "5") continue;
    std::string text = f[11];
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) continue;
    WitnessWord w;
    try {
      w.text = text;
      w.left = std::stoi(f[6]) - kBorder;
      w.top = std::stoi(f[7]) - kBorder;
      w.width = std::stoi(f[8]);
      w.height = std::stoi(f[9]);
    } catch (const std::exception&) {
      continue;
    }
    auto key = std::make_tuple(std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]));
    auto [it, fresh] = by_line.try_emplace(key);
    if (fresh) order.push_back(key);
    it->second.words.push_back(std::move(w));
  }
  std::vector<WitnessLine> lines;
  for (const auto& key : order) {
    WitnessLine l = std::move(by_line[key]);
    // The line's place is that of its words, its top the middle one of their tops: marks read
    // as words of their own ("'", "I": a scroll bar's end beside the line) have no place in it,
    // and a text cursor glued to a word moves no line.
    int alnum = 0;
    std::vector<int> tops;
    l.left = 1 << 30;
    l.bottom = l.right = -(1 << 30);
    for (const auto& w : l.words) {
      l.text += (l.text.empty() ? "" : " ") + w.text;
      int letters = 0;
      for (char c : w.text) letters += std::isalnum(static_cast<unsigned char>(c)) ? 1 : 0;
      alnum += letters;
      if (letters < 2) continue;
      tops.push_back(w.top);
      l.left = std::min(l.left, w.left);
      l.bottom = std::max(l.bottom, w.top + w.height);
      l.right = std::max(l.right, w.left + w.width);
    }
    if (alnum < 4 || tops.empty()) continue;
    std::sort(tops.begin(), tops.end());
    l.top = tops[(tops.size() - 1) / 2];
    l.top = std::clamp(l.top, 0, img->height);
    l.bottom = std::clamp(l.bottom, l.top, img->height);
    l.left = std::clamp(l.left, 0, img->width);
    l.right = std::clamp(l.right, l.left, img->width);
    l.number = number_of(words_of(l.text), digits);
    lines.push_back(std::move(l));
  }
  std::sort(lines.begin(), lines.end(), [](const WitnessLine& a, const WitnessLine& b) { return a.top < b.top; });
  if (lines.empty()) return lines;

  // The columns of all the text: what a line's pixels are compared over.
  int text_left = img->width, text_right = 0;
  for (const auto& l : lines) {
    text_left = std::min(text_left, l.left);
    text_right = std::max(text_right, l.right);
  }
  for (auto& l : lines) {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = l.top; y < l.bottom; ++y)
      for (const std::uint8_t* p = img->pixel(text_left, y); p < img->pixel(text_right, y); ++p) {
        h ^= *p;
        h *= 1099511628211ull;
      }
    l.pixels_hash = h;
  }

  // A line whose number does not follow on from a neighbour's is read once more on its own,
  // three times as large: the witness's second look at the same pixels.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (follows_on(lines, i)) continue;
    WitnessLine& l = lines[i];
    const int from = i > 0 ? (lines[i - 1].bottom + l.top) / 2 : std::max(0, l.top - 4);
    const int to = i + 1 < lines.size() ? (l.bottom + lines[i + 1].top + 1) / 2 : std::min(img->height, l.bottom + 4);
    const int x0 = std::max(0, text_left - 8), x1 = std::min(img->width, text_right + 8);
    if (to <= from || x1 <= x0) continue;
    const fs::path crop = scratch.dir() / "line.png";
    const std::string geometry =
        std::to_string(x1 - x0) + "x" + std::to_string(to - from) + "+" + std::to_string(x0) + "+" + std::to_string(from);
    if (run_command("convert " + quoted(png) + " -crop " + geometry + " +repage -resize 300% -bordercolor white -border " +
                    std::to_string(kBorder) + " " + quoted(crop))
            .status != 0)
      continue;
    auto again = run_command("OMP_THREAD_LIMIT=1 tesseract " + quoted(crop) + " stdout --psm 7 2>/dev/null");
    l.second_number = number_of(words_of(again.out), digits);
  }
  return lines;
}

std::optional<std::string> first_line_fault(const std::vector<WitnessLine>& lines, int count, int pitch_tolerance) {
  const std::size_t n = lines.size();
  auto right = [&](std::size_t i) {
    const int own = static_cast<int>(i) + 1;
    return lines[i].number == own || lines[i].second_number == own;
  };
  auto where = [&](std::size_t i) {
    return row_word(lines[i].top) + ", where line " + number_text(static_cast<int>(i) + 1) + " belongs, reads \"" +
           lines[i].text + "\"";
  };

  // As many lines as numbers: a missing or repeated line shows here first.
  if (n != static_cast<std::size_t>(count)) {
    std::string head = std::to_string(n) + " lines read where " + std::to_string(count) + " are expected";
    // The first place where two lines in a row are not their own (one alone is a misread).
    for (std::size_t i = 0; i < n; ++i)
      if (!right(i) && (i + 1 >= n || !right(i + 1))) return head + ": " + where(i);
    if (n < static_cast<std::size_t>(count))
      return head + ": line " + number_text(static_cast<int>(n) + 1) + " and those after it are missing";
    return head + ": an extra line at the end, " + row_word(lines[n - 1].top) + " \"" + lines[n - 1].text + "\"";
  }

  // Each at its place: a misread line stands alone between lines that read right.
  int misread = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (right(i)) continue;
    if (i + 1 < n && !right(i + 1))
      return "two lines in a row are not their own: " + where(i) + "; " + where(i + 1);
    for (std::size_t j = 0; j < n; ++j)
      if (j != i && lines[j].pixels_hash == lines[i].pixels_hash)
        return where(i) + ", and its pixels are those of " + row_word(lines[j].top) + " \"" + lines[j].text + "\"";
    ++misread;
  }
  if (misread > 2 + count / 25)
    return std::to_string(misread) + " lines misread, more than a reading of correct pixels does";

  // Evenly spaced: rows cut out of a line, or a line shifted at a join, show in its top.
  if (pitch_tolerance >= 0 && n >= 3) {
    std::vector<int> gaps;
    for (std::size_t i = 1; i < n; ++i) gaps.push_back(lines[i].top - lines[i - 1].top);
    std::vector<int> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const int pitch = sorted[sorted.size() / 2];
    for (std::size_t i = 1; i < n; ++i)
      if (std::abs(gaps[i - 1] - pitch) > pitch_tolerance)
        return "line " + number_text(static_cast<int>(i) + 1) + " (" + row_word(lines[i].top) + ") starts " +
               std::to_string(gaps[i - 1]) + " rows below line " + number_text(static_cast<int>(i)) +
               " where the lines are " + std::to_string(pitch) + " rows apart";
  }
  return std::nullopt;
}

std::string transcript(const std::vector<WitnessLine>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += row_word(l.top) + ": " + l.text;
    if (l.second_number) out += "   [read again: " + number_text(*l.second_number) + "]";
    else if (!l.number) out += "   [no number]";
    out += "\n";
  }
  return out;
}

}  // namespace lv::test
