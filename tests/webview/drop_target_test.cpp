// Reading the paths out of a dragged text/uri-list, without a display.
#include "webview/drop_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lv::webview {
namespace {

using namespace std::string_literals;
using Paths = std::vector<std::string>;

struct UriListCase {
  const char* name;
  // A std::string, so the rows written with the s suffix keep their NUL bytes; made from a plain
  // literal, the text would end at the first one.
  std::string list;
  Paths paths;
};

TEST(UriList, LocalPathsOnly) {
  const std::vector<UriListCase> cases = {
      {"empty", "", {}},
      {"only line breaks", "\r\n\r\n", {}},
      {"one uri without line end", "file:///tmp/a.png", {"/tmp/a.png"}},
      {"crlf lines keep their order",
       "file:///tmp/b.png\r\nfile:///tmp/a.png\r\n",
       {"/tmp/b.png", "/tmp/a.png"}},
      {"bare lf lines", "file:///tmp/a\nfile:///tmp/b\n", {"/tmp/a", "/tmp/b"}},
      {"comment lines skipped",
       "# dragged from a file manager\r\nfile:///tmp/a\r\n#file:///tmp/hidden\r\n",
       {"/tmp/a"}},
      // clang-format off
      {"spaces decoded", "file:///home/u/My%20Shots/one%20two.png\r\n",
       {"/home/u/My Shots/one two.png"}},
      {"utf-8 korean name", "file:///home/u/%EC%8A%A4%ED%81%AC%EB%A6%B0%EC%83%B7.png\r\n",
       {"/home/u/스크린샷.png"}},
      // clang-format on
      {"percent sign itself", "file:///tmp/100%25.png", {"/tmp/100%.png"}},
      {"localhost form", "file://localhost/tmp/a.png\r\n", {"/tmp/a.png"}},
      {"localhost any case", "file://LocalHost/tmp/a.png", {"/tmp/a.png"}},
      {"other schemes skipped",
       "https://example.com/a.png\r\nfile:///tmp/a.png\r\nsmb://server/share/b.png\r\n",
       {"/tmp/a.png"}},
      {"remote host skipped", "file://otherbox/tmp/a.png\r\nfile:///tmp/b\r\n", {"/tmp/b"}},
      // clang-format off
      {"bad escapes skipped", "file:///tmp/%zz\r\nfile:///tmp/a%00b\r\nfile:///tmp/ok\r\n",
       {"/tmp/ok"}},
      // clang-format on
      {"escaped slash skipped", "file:///tmp/a%2Fb\r\n", {}},
      {"relative file uri skipped", "file:a.png\r\n", {}},
      {"surrounding blanks and trailing nul",
       "  file:///tmp/a \r\n\tfile:///tmp/b\r\n\0"s,
       {"/tmp/a", "/tmp/b"}},
      // clang-format off
      {"nul inside a line skipped", "file:///tmp/a\0/etc\r\nfile:///tmp/c"s,
       {"/tmp/c"}},
      // clang-format on
  };
  // EXPECT rather than ASSERT lets the later rows run after a mismatch, and the row's name in the
  // message tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.name;
}

}  // namespace
}  // namespace lv::webview
