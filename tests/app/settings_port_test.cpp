// The settings record as the shell loads it at start: a file with faults is written back only
// once a copy of it is kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/wiring.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace lv::app {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> bad_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) out.push_back(e.path());
  return out;
}

struct Quiet {
  std::ostringstream sink;
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
  ~Quiet() {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
};

class SettingsAtStart : public ::testing::Test {
 protected:
  void TearDown() override { states().clear(); }
  // What the user is told, and the port; the start's steps as the set-up step takes them.
  std::vector<std::string> told;
  settings::StoreFaults faults;  // what the store's file work meets
  std::shared_ptr<SettingsPort> start() {
    auto port = make_settings_port([this](const std::string& text) { told.push_back(text); }, faults);
    ShellSettings s = port->load();
    // The log-on start's first migration saves what was loaded.
    s.autostart_migrated = true;
    (void)port->save_loaded(s);
    port->register_state(s);
    return port;
  }
  test::TempHome home;
  Quiet quiet;
};

// The copy beside the file could not be made (a full disk): the file stays as it was, faults
// and all, so nothing of it is lost; the user is told so.
TEST_F(SettingsAtStart, AFileWithFaultsIsNotWrittenOverWhenNoCopyOfItCouldBeKept) {
  const fs::path file = settings::settings_file_path();
  for (const std::string& content : {std::string(R"({"gif_fps": "x", "language": "en", "theme": "dark"})"),
                                     std::string("{\"gif_fps\": ")}) {
    SCOPED_TRACE(content);
    told.clear();
    states().clear();
    states().emplace<UiLang>();
    states().get<UiLang>().lang.set("en");
    test::write_file(file, content);
    faults.keep_error = ENOSPC;
    start();
    EXPECT_EQ(test::read_file(file), content);
    EXPECT_TRUE(bad_copies(file.parent_path()).empty());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("no copy of it could be kept"), std::string::npos) << told[0];
  }
}

// With its copy kept, the record as loaded replaces the file at once, so the user is told once.
TEST_F(SettingsAtStart, AFileWithFaultsIsWrittenBackOnceItsCopyIsKept) {
  const fs::path file = settings::settings_file_path();
  const std::string content = R"({"gif_fps": "x", "language": "en", "theme": "dark"})";
  test::write_file(file, content);
  start();
  auto kept = bad_copies(file.parent_path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::read_file(kept[0]), content);
  EXPECT_NE(test::read_file(file), content);
  ASSERT_EQ(told.size(), 1u);
  told.clear();
  states().clear();
  start();
  EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace lv::app
