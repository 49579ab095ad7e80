// The page's tests read the settings record from ui/tests/fixtures/settings.json. The file is
// what `get_settings` answers for a fresh store, so the page's fakes cannot drift from the
// record's real shape: this test fails when they differ, and with LUMIVANE_WRITE_FIXTURES=1
// it writes the file anew.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace lv::settings {
namespace {

std::string fresh_record_text() {
  test::TempHome home;
  Settings s = load_settings();
  // The one machine-dependent field gets a fixed folder.
  s.save_folder = "/home/user/Pictures/Screenshots";
  return nlohmann::ordered_json::parse(to_compact_json(s)).dump(2) + "\n";
}

TEST(PageFixture, SettingsFixtureIsTheFreshRecord) {
  const std::string path = std::string(LV_SOURCE_DIR) + "/ui/tests/fixtures/settings.json";
  const std::string want = fresh_record_text();
  if (const char* w = std::getenv("LUMIVANE_WRITE_FIXTURES"); w && std::string(w) == "1") {
    std::ofstream(path, std::ios::binary) << want;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run with LUMIVANE_WRITE_FIXTURES=1";
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), want) << path << " differs from get_settings of a fresh store; run with LUMIVANE_WRITE_FIXTURES=1";
}

}  // namespace
}  // namespace lv::settings
