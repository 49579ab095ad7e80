#pragma once
// The numbered lines of an image ("Line 001: …", "Paragraph 001: …") as the tesseract command
// reads them, and a judge of whether they are the lines 1 … N, each once, in order, evenly
// spaced. Text recognition is a witness that can misread, not a ground truth: the judge tells
// one digit misread in correct pixels from a line that is missing, repeated, moved or cut,
// which is what a fault of a capture looks like.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

struct WitnessWord {
  std::string text;
  int left = 0, top = 0, width = 0, height = 0;  // in the image's pixels
};

struct WitnessLine {
  std::string text;                 // its words as read, single-spaced
  // The rows and columns its words cover (bottom and right excluded), marks of fewer than two
  // letters or digits left out; its top is the middle one of its words' tops.
  int top = 0, bottom = 0;
  int left = 0, right = 0;
  std::vector<WitnessWord> words;
  std::optional<int> number;        // its number as the whole image's reading gives it
  // Its number read once more from its own rows, enlarged, when the first reading gave none
  // or one that does not follow on from a neighbour's.
  std::optional<int> second_number;
  // Of its rows' pixels across the columns of all the image's text: two lines of the very
  // same pixels (a line repeated) have the same value.
  std::uint64_t pixels_hash = 0;
};

// The text lines of the PNG file, top to bottom, as `tesseract --psm 6` reads the image as one
// block (one thread, with a white border so that text at the edge is read too). Marks of fewer
// than four letters or digits (a scroll bar, a cursor) are no line. A line's number is its
// second word, or the end of its first when the two were read as one ("Line023:"), without
// trailing punctuation, with the letters tesseract takes for digits in screen fonts read as
// those digits (O o Q D @ as 0, I l | as 1, S as 5), when it is then `digits` digits long.
// Empty when the file cannot be read (the failure is added to the test).
std::vector<WitnessLine> read_numbered_lines(const std::filesystem::path& png, int digits = 3);

// nullopt when `lines` are the lines numbered 1 … count, each once, in that order, evenly
// spaced (each line's top at most `pitch_tolerance` rows off the median distance below the
// previous line's; a negative tolerance leaves the spacing unchecked); else a sentence saying
// where they first are not. A line whose number was misread (neither reading is its own)
// passes only when its neighbours (one, for the first and the last) read right, its pixels
// are not those of another line, and few lines were misread (at most 2 + count / 25): a line
// missing, repeated or out of place, or rows cut out of a line, always fails.
std::optional<std::string> first_line_fault(const std::vector<WitnessLine>& lines, int count,
                                            int pitch_tolerance = 2);

// The lines as read, one a line ("row 19: Line 001: the quick …", a second reading after
// it), for failure messages.
std::string transcript(const std::vector<WitnessLine>& lines);

}  // namespace lv::test
