// The page's tests read the settings record from ui/tests/fixtures/settings.json: what
// `get_settings` answers for a fresh store, so the page's fakes cannot drift from the
// record's real shape.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "settings/store.h"
#include "support/page_fixture.h"
#include "support/temp_home.h"

namespace lv::settings {
namespace {

TEST(PageFixture, SettingsFixtureIsTheFreshRecord) {
  std::string record;
  {
    test::TempHome home;
    Settings s = load_settings();
    // The one machine-dependent field gets a fixed folder.
    s.save_folder = "/home/user/Pictures/Screenshots";
    record = nlohmann::ordered_json::parse(to_compact_json(s)).dump(2) + "\n";
  }
  test::expect_page_fixture("settings.json", record);
}

}  // namespace
}  // namespace lv::settings
