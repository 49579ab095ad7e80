/*
 * Runs the shortcut grammar through a table of texts, then checks the table of shortcut kinds and
 * the white-space trimming. Each text goes to both normalize_shortcut and parse_shortcut, which
 * must agree on whether it is a shortcut and, through canonical_text, on how it is written.
 */
#include "app/accelerator.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace lv::app {
namespace {

using test::A;
using test::C;
using test::M;
using test::S;

struct Row {
  const char* text;
  const char* canonical;  // nullptr: rejected
  // Modifier bits or-ed together, so order and repeats leave no trace: "Ctrl+Ctrl+A" gives just C.
  // Refused rows hold 0 here and in key, and neither is compared.
  unsigned mods;
  char key;
};

// Every accepted and refused example of the grammar.
const Row kRows[] = {
    {"ctrl+alt+c", "Ctrl+Alt+C", C | A, 'C'},
    {"Ctrl + Alt + c", "Ctrl+Alt+C", C | A, 'C'},
    {" Ctrl + Alt + c ", "Ctrl+Alt+C", C | A, 'C'},
    {"Alt+Ctrl+C", "Ctrl+Alt+C", C | A, 'C'},
    {"alt + ctrl + c", "Ctrl+Alt+C", C | A, 'C'},
    {"Ctrl+Shift+Alt+A", "Ctrl+Alt+Shift+A", C | A | S, 'A'},
    {"win+shift+3", "Shift+Meta+3", S | M, '3'},
    {"Control+Option+Z", "Ctrl+Alt+Z", C | A, 'Z'},
    {"Ctrl+Ctrl+A", "Ctrl+A", C, 'A'},
    {"Win+1", "Meta+1", M, '1'},
    {"Cmd+1", "Meta+1", M, '1'},
    {"Super+1", "Meta+1", M, '1'},
    {"command+meta+1", "Meta+1", M, '1'},
    {"Shift+7", "Shift+7", S, '7'},
    {"C+Ctrl", "Ctrl+C", C, 'C'},
    {"\u3000Ctrl\u00a0+\tc\n", "Ctrl+C", C, 'C'},  // Unicode white space is stripped
    {"", nullptr, 0, 0},
    {"   ", nullptr, 0, 0},
    {"A", nullptr, 0, 0},
    {"Ctrl", nullptr, 0, 0},
    {"Ctrl+Alt", nullptr, 0, 0},
    {"Ctrl+A+B", nullptr, 0, 0},
    {"Ctrl++A", nullptr, 0, 0},
    {"Ctrl+A+", nullptr, 0, 0},
    {"+A", nullptr, 0, 0},
    {"+C", nullptr, 0, 0},
    {"Ctrl++C", nullptr, 0, 0},
    {"Ctrl+C+", nullptr, 0, 0},
    {"Ctrl+F1", nullptr, 0, 0},
    {"Ctrl+Space", nullptr, 0, 0},
    {"Ctrl+;", nullptr, 0, 0},
    {"Ctrl+AB", nullptr, 0, 0},
    {"AltGr+A", nullptr, 0, 0},
    {"Ctrl+é", nullptr, 0, 0},
    {"Ctrl+ㄱ", nullptr, 0, 0},
    {"Ctrl+ +A", nullptr, 0, 0},
};

TEST(Accelerator, GrammarTable) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.text);
    auto n = normalize_shortcut(r.text);
    auto s = parse_shortcut(r.text);
    if (!r.canonical) {
      EXPECT_FALSE(n.has_value());
      EXPECT_FALSE(s.has_value());  // both readings or neither
      continue;
    }
    // These stop the test at the first refused row, because the lines below dereference both
    // results.
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*n, r.canonical);
    EXPECT_EQ(s->modifiers, r.mods);
    EXPECT_EQ(s->key, r.key);
    // Ties the two readings together: "Win+1" parses to M and '1', which must be written "Meta+1",
    // just as normalize_shortcut gives it.
    EXPECT_EQ(canonical_text(*s), *n);
    // The canonical text reads back as itself.
    EXPECT_EQ(normalize_shortcut(*n), *n);
  }
}

TEST(Accelerator, KindTableMatchesTheDefaults) {
  // Indexed in step with kinds(), up to kShortcutKindCount, so a new kind needs its name here at
  // the same position.
  const char* names[] = {"image", "video", "fullscreen", "window", "video_fullscreen",
                         "video_window", "scroll"};
  for (std::size_t i = 0; i < kShortcutKindCount; ++i) {
    EXPECT_EQ(kinds()[i].name, std::string(names[i]));
    EXPECT_TRUE(parse_shortcut(kinds()[i].default_text)) << kinds()[i].default_text;
    // An empty lookup result also fails here, since it equals no kind.
    EXPECT_EQ(kind_by_name(names[i]), kinds()[i].kind);
  }
  // Names match exactly, without the case folding and trimming that shortcut texts get.
  EXPECT_FALSE(kind_by_name("Image"));
  EXPECT_FALSE(kind_by_name(" image"));
}

TEST(Accelerator, TrimsOnlyWhiteSpace) {
  // Only the ends are trimmed; the space between a and b stays.
  EXPECT_EQ(trim_unicode_space("\u2003 a b \u2029"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200b"), "\u200b");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode_space(" \t"), "");
}

}  // namespace
}  // namespace lv::app
