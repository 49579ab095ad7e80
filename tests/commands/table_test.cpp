#include "commands/table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace lv::commands {
namespace {

// Each command is found by its exact name only, once: never by another case, a space, a
// prefix, a longer name or the framework's "plugin:" form.
TEST(CommandTable, EachNameIsFoundExactlyAndOnlyAsItself) {
  const auto& t = command_table();
  ASSERT_FALSE(t.empty());
  std::set<std::string> names;
  for (const auto& c : t) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
    EXPECT_EQ(find_command(c.name), &c);
    std::string upper = c.name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    for (const std::string& other : {upper, c.name + " ", " " + c.name, c.name.substr(0, c.name.size() - 1),
                                     c.name + "_", "plugin:" + c.name, "plugin:app|" + c.name}) {
      // Only a command of that very name, where one is.
      if (const CommandSpec* found = find_command(other)) {
        EXPECT_EQ(found->name, other) << "for " << c.name;
      }
    }
  }
  EXPECT_EQ(find_command(""), nullptr);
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
  // A long GIF is read off the main loop.
  EXPECT_EQ(find_command("gif_duration_secs")->runs, Runs::Task);
  EXPECT_EQ(find_command("complete_capture_rgba")->params.back().kind, ParamKind::Raw);
  EXPECT_EQ(find_command("overlay_frame_ready")->params[0].kind, ParamKind::Window);
  for (const char* n : {"gpu_vendor", "start_video_window", "take_pending_video_format",
                        "video_overlay_set_recording", "check_screen_recording_permission",
                        "snapshot_region_dims", "restart_app", "set_ui_language"})
    EXPECT_EQ(find_command(n)->runs, Runs::Main) << n;
}

}  // namespace
}  // namespace lv::commands
