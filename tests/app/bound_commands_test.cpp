// The page checks every command it calls against ui/tests/fixtures/native_commands.txt: the
// commands of the table that have a handler once every area is wired.
#include <gtest/gtest.h>

#include "app/wiring.h"
#include "commands/dispatch.h"
#include "commands/table.h"
#include "support/page_fixture.h"
#include "support/test_context.h"

namespace lv::app {
namespace {

TEST(PageFixture, NativeCommandsFixtureListsTheBoundCommands) {
  test::TestContext t;
  (void)make_command_dispatcher(t.ctx);
  std::string bound;
  for (const auto& c : commands::command_table())
    if (commands::is_bound(c.name)) bound += c.name + "\n";
  ASSERT_FALSE(bound.empty());
  test::expect_page_fixture("native_commands.txt", bound);
}

// The page's types are checked against ui/tests/fixtures/native_args.ts: the argument object
// each command of the table decodes, written from the table itself.
TEST(PageFixture, NativeArgsFixtureIsTheTablesArguments) {
  std::string ts =
      "// The argument object each native command decodes, written from the command table by the C++\n"
      "// tests (tests/app/bound_commands_test.cpp); commandArgs.check.ts holds the pages' calls to it.\n"
      "// 'raw': the request's bytes and headers are the arguments.\n"
      "export interface NativeArgs {\n";
  for (const auto& c : commands::command_table()) {
    ts += "  " + c.name + ": ";
    bool raw = false;
    std::string members;
    for (const auto& p : c.params) {
      if (p.kind == commands::ParamKind::Raw) raw = true;
      if (p.kind != commands::ParamKind::Named) continue;
      std::string type;
      switch (p.type) {
        case commands::ArgType::Text: type = "string"; break;
        case commands::ArgType::Bool: type = "boolean"; break;
        case commands::ArgType::Bytes: type = "number[]"; break;
        case commands::ArgType::Record: type = "object"; break;
        default: type = "number"; break;
      }
      members += " " + p.key + (p.optional ? "?: " + type + " | null;" : ": " + type + ";");
    }
    ts += raw ? "'raw';\n" : (members.empty() ? "{};\n" : "{" + members + " };\n");
  }
  ts += "}\n";
  test::expect_page_fixture("native_args.ts", ts);
}

// Once every area is wired, each bound command can decode what its row declares: every
// state it names has a lookup and every record type a decoder. A misnamed state or record in
// a row otherwise rejects each call of that command, whatever the page sends.
TEST(BoundCommands, EveryParameterOfABoundCommandCanBeDecoded) {
  test::TestContext t;
  (void)make_command_dispatcher(t.ctx);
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
