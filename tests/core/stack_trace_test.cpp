/*
 * Checks the text of a stack trace, with an index, module and hexadecimal offset for each frame,
 * on the live stack and on made-up addresses.
 */
#include "diagnostics/stack_trace.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace lv::diagnostics {
namespace {

TEST(StackTrace, LinesNameModuleAndOffsetWithAlignedIndex) {
  std::string t = capture_stack_trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '\n');
  std::istringstream in(t);
  std::string line;
  int i = 0;
  while (std::getline(in, line)) {
    // Indexes are right-aligned to four columns: 9 takes three spaces, 10 takes two.
    std::string idx = i < 10 ? "   " + std::to_string(i) : "  " + std::to_string(i);
    EXPECT_TRUE(line.starts_with(idx + ": ")) << line;
    // The module part excludes slashes, so a full path would fail.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"( +\d+: ([^/\\]*\+0x[0-9a-f]+|\?\+0x[0-9a-f]+))")))
        << line;
    ++i;
  }
  EXPECT_LE(i, kMaxFrames);
  // Frame 0 lies in our own executable.
  EXPECT_TRUE(t.starts_with("   0: core_tests+0x")) << t;
}

TEST(StackTrace, UnknownAddressShowsQuestionMarkAndCapsAt96) {
  EXPECT_EQ(format_raw_frames({0x10}), "   0: ?+0x10\n");
  EXPECT_EQ(format_raw_frames({}), "");
  // 200 addresses exceed the limit, so the text stops after 96 lines.
  std::vector<std::uintptr_t> many(200, 0x20);
  std::string t = format_raw_frames(many);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 96);
  EXPECT_NE(t.find("\n  10: ?+0x20\n"), std::string::npos);
}

}  // namespace
}  // namespace lv::diagnostics
