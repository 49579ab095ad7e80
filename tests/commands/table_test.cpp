#include "commands/table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace lv::commands {
namespace {

TEST(CommandTable, NinetyTwoNamesFortyOnTheMainThread) {
  const auto& t = command_table();
  ASSERT_EQ(t.size(), 92u);
  std::set<std::string> names;
  int main_count = 0;
  for (const auto& c : t) {
    names.insert(c.name);
    if (c.runs == Runs::Main) ++main_count;
    EXPECT_GE(c.name.size(), 9u);
    EXPECT_LE(c.name.size(), 35u);
    EXPECT_EQ(find_command(c.name), &c);
  }
  EXPECT_EQ(names.size(), 92u);
  EXPECT_EQ(main_count, 40);
  EXPECT_EQ(find_command("Get_settings"), nullptr);
  EXPECT_EQ(find_command("get_settings "), nullptr);
  EXPECT_EQ(find_command("get_setting"), nullptr);
}

TEST(CommandTable, MatchesTheExportedNameList) {
  std::ifstream in(LV_COMMAND_NAMES_FILE);
  ASSERT_TRUE(in) << LV_COMMAND_NAMES_FILE;
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) listed.push_back(line);
  std::vector<std::string> table;
  for (const auto& c : command_table()) table.push_back(c.name);
  EXPECT_EQ(listed, table);
}

TEST(CommandTable, ParametersOfSomeCommands) {
  const CommandSpec* c = find_command("start_scroll_capture");
  ASSERT_TRUE(c);
  ASSERT_EQ(c->params.size(), 5u);
  EXPECT_EQ(c->params[0].kind, ParamKind::App);
  EXPECT_EQ(c->params[1].kind, ParamKind::State);
  EXPECT_EQ(c->params[1].key, "guard");
  EXPECT_EQ(c->params[1].type_name, "CaptureInProgress");
  EXPECT_EQ(c->params[2].type, ArgType::I64);
  EXPECT_EQ(c->params[3].type, ArgType::Record);
  EXPECT_EQ(c->params[3].type_name, "ScrollRegion");
  EXPECT_TRUE(c->params[3].optional);
  EXPECT_EQ(c->params[4].type, ArgType::Bool);
  EXPECT_TRUE(c->params[4].optional);
  EXPECT_EQ(c->runs, Runs::Task);

  const CommandSpec* u = find_command("update_settings");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->runs, Runs::Main);
  EXPECT_EQ(u->params.back().key, "newSettings");
  EXPECT_EQ(u->params.back().type_name, "Settings");
  EXPECT_EQ(find_command("pick_save_folder")->runs, Runs::Task);
  EXPECT_EQ(find_command("complete_capture_rgba")->params.back().kind, ParamKind::Raw);
  EXPECT_EQ(find_command("overlay_frame_ready")->params[0].kind, ParamKind::Window);
  for (const char* n : {"gpu_vendor", "start_video_window", "take_pending_video_format",
                        "video_overlay_set_recording", "check_screen_recording_permission",
                        "snapshot_region_dims", "restart_app", "set_ui_language"})
    EXPECT_EQ(find_command(n)->runs, Runs::Main) << n;
}

}  // namespace
}  // namespace lv::commands
