#include "commands/table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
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

// What every row must be for the dispatcher to decode a page's call: the page's argument
// keys are camelCase, a key is named once in a row, the handle, window and raw body are never
// optional, and a raw body (which takes the whole request) comes last and alone.
TEST(CommandTable, EveryRowDeclaresDecodableParameters) {
  const std::regex camel("[a-z][a-zA-Z0-9]*");
  for (const auto& c : command_table()) {
    std::set<std::string> keys;
    int raws = 0;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      const ParamSpec& p = c.params[i];
      EXPECT_TRUE(keys.insert(p.key).second) << c.name << ": " << p.key << " twice";
      switch (p.kind) {
        case ParamKind::Named:
          EXPECT_TRUE(std::regex_match(p.key, camel)) << c.name << ": " << p.key;
          EXPECT_NE(p.type, ArgType::None) << c.name << ": " << p.key;
          EXPECT_EQ(p.type == ArgType::Record, !p.type_name.empty()) << c.name << ": " << p.key;
          break;
        case ParamKind::State:
          EXPECT_TRUE(std::regex_match(p.type_name, std::regex("[A-Z][A-Za-z0-9]*"))) << c.name << ": " << p.type_name;
          EXPECT_FALSE(p.optional) << c.name;
          break;
        case ParamKind::Raw:
          ++raws;
          EXPECT_EQ(i + 1, c.params.size()) << c.name << ": the raw body is not last";
          [[fallthrough]];
        case ParamKind::App:
        case ParamKind::Window:
          EXPECT_FALSE(p.optional) << c.name;
          break;
      }
    }
    EXPECT_LE(raws, 1) << c.name;
    if (raws) {
      for (const auto& p : c.params) EXPECT_NE(p.kind, ParamKind::Named) << c.name << ": " << p.key << " beside the raw body";
    }
    EXPECT_FALSE(c.answer.empty()) << c.name;
  }
}

// Reading a GIF's length can take the whole file: it must never run on the main loop.
TEST(CommandTable, GifLengthIsReadOffTheMainLoop) {
  const CommandSpec* c = find_command("gif_duration_secs");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->runs, Runs::Task);
}

}  // namespace
}  // namespace lv::commands
