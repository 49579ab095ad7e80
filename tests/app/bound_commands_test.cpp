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

// Once every area is wired, each bound command can decode what its row declares: every
// state it names has a lookup and every record type a decoder. A misnamed state or record in
// a row otherwise rejects each call of that command, whatever the page sends.
TEST(BoundCommands, EveryParameterOfABoundCommandCanBeDecoded) {
  (void)make_command_dispatcher();
  for (const auto& c : commands::command_table()) {
    if (!commands::is_bound(c.name)) continue;
    for (const auto& p : c.params) {
      if (p.kind == commands::ParamKind::State) {
        EXPECT_TRUE(commands::is_state_declared(p.type_name)) << c.name << ": no state " << p.type_name;
      }
      if (p.kind == commands::ParamKind::Named && p.type == commands::ArgType::Record) {
        EXPECT_TRUE(commands::has_record_decoder(p.type_name)) << c.name << ": no decoder for " << p.type_name;
      }
    }
  }
}

}  // namespace
}  // namespace lv::app
