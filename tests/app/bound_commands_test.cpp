// The page checks every command it calls against ui/tests/fixtures/native_commands.txt: the
// commands of the table that have a handler once every area is wired.
#include <gtest/gtest.h>

#include "app/wiring.h"
#include "commands/dispatch.h"
#include "commands/table.h"
#include "support/page_fixture.h"

namespace lv::app {
namespace {

TEST(PageFixture, NativeCommandsFixtureListsTheBoundCommands) {
  (void)make_command_dispatcher();
  std::string bound;
  for (const auto& c : commands::command_table())
    if (commands::is_bound(c.name)) bound += c.name + "\n";
  ASSERT_FALSE(bound.empty());
  test::expect_page_fixture("native_commands.txt", bound);
}

}  // namespace
}  // namespace lv::app
