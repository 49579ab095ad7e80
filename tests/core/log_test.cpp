#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_home.h"

namespace lv::log {
namespace {

TEST(Log, LineFormatCarriesDateTimeUpperLevelAndTarget) {
  test::TempHome home;
  auto dir = home.root() / "logs";
  init(dir, false);
  target("screen_capture_lib::commands::capture").info("[capture] cancelled");
  target("screen_capture_lib").warn("w {}", 1);
  target("screen_capture_lib").debug("not shown");
  flush();
  std::string text = test::read_file(dir / "Lumivane.log");
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[screen_capture_lib::commands::capture\] \[capture\] cancelled\n)")))
      << text;
  EXPECT_NE(text.find("[WARN][screen_capture_lib] w 1\n"), std::string::npos);
  EXPECT_EQ(text.find("not shown"), std::string::npos);
  init({}, false);
}

TEST(Log, KeepOneRotation) {
  test::TempHome home;
  auto dir = home.root() / "logs";
  auto file = dir / "Lumivane.log";
  struct Case {
    const char* name;
    std::size_t existing;  // bytes already in the file at start
    bool kept;             // do they survive the start?
  };
  for (Case c : {Case{"under the limit", 99, true}, Case{"at the limit", 100, false},
                 Case{"over the limit", 150, false}}) {
    test::write_file(file, std::string(c.existing, 'x'));
    init(dir, false, 100);
    flush();
    EXPECT_EQ(test::read_file(file).size() == c.existing, c.kept) << c.name;
  }
  // While running: a line that would pass the limit begins the file afresh.
  init(dir, false, 100);
  target("t").info("{}", std::string(60, 'a'));
  target("t").info("{}", std::string(60, 'b'));
  flush();
  std::string text = test::read_file(file);
  EXPECT_EQ(text.find('a'), std::string::npos);
  EXPECT_NE(text.find(std::string(60, 'b')), std::string::npos);
  // A single line larger than the limit still goes into the (empty) file.
  target("t").info("{}", std::string(300, 'c'));
  flush();
  EXPECT_NE(test::read_file(file).find(std::string(300, 'c')), std::string::npos);
  init({}, false);
}

}  // namespace
}  // namespace lv::log
