/*
 * Feeds text to parse() and checks both outcomes: a refused text gives an exact error string, an
 * accepted one gives no error and dumps back unchanged. Both tests use nested() to reach the limit
 * of 128 levels.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>

namespace lv::json {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(OutsideJson, NestingIsLimitedWithTheCommandLayersText) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The recursion error counts bytes from zero: the 129th bracket sits at offset 128. The NUL
  // error counts from one: the NUL after "[]" is byte 3.
  const Case cases[] = {
      {nested(128), ""},
      {nested(129), "recursion limit exceeded at byte 128"},
      {nested(100000), "recursion limit exceeded at byte 128"},
      {std::string(129, '{'), "recursion limit exceeded at byte 128"},
      {R"({"a":[{"b":1}]})", ""},
      // Brackets inside strings (and escaped quotes) are text, not nesting.
      {R"(["\"[[[[", ")" + std::string(200, '[') + R"("])", ""},
      // What follows a NUL byte is not ignored: the whole text is refused.
      {std::string("[]\0\0\x98", 5), "parse error at byte 3: a NUL byte is not JSON"},
      {std::string("[\"a\0\"]", 6), "parse error at byte 4: a NUL byte is not JSON"},
      {"[1,",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error "
       "while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    // The label is cut to 40 bytes because one case is 200000 bytes long.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto r = parse(c.text);
    EXPECT_EQ(r.ok(), c.error.empty());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(OutsideJson, AcceptedDocumentsWriteBackWhole) {
  auto r = parse(nested(128));
  // Must stop on a refusal, since the next line dereferences r.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), nested(128));
}

}  // namespace
}  // namespace lv::json
