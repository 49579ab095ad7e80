// The page checks every command it calls against ui/tests/fixtures/native_commands.txt: the
// commands of the table that have a handler once every area is wired. This test keeps the
// file equal to what the program binds (LUMIVANE_WRITE_FIXTURES=1 writes it anew).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/wiring.h"
#include "commands/dispatch.h"
#include "commands/table.h"

namespace lv::app {
namespace {

TEST(PageFixture, NativeCommandsFixtureListsTheBoundCommands) {
  (void)make_command_dispatcher();
  std::string want;
  for (const auto& c : commands::command_table())
    if (commands::is_bound(c.name)) want += c.name + "\n";
  ASSERT_FALSE(want.empty());
  const std::string path = std::string(LV_SOURCE_DIR) + "/ui/tests/fixtures/native_commands.txt";
  if (const char* w = std::getenv("LUMIVANE_WRITE_FIXTURES"); w && std::string(w) == "1") {
    std::ofstream(path, std::ios::binary) << want;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run with LUMIVANE_WRITE_FIXTURES=1";
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), want) << path << " differs from the bound commands; run with LUMIVANE_WRITE_FIXTURES=1";
}

}  // namespace
}  // namespace lv::app
