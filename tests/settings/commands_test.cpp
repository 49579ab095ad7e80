#include "settings/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/call_helper.h"
#include "commands/dispatch.h"
#include "core/paths.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "platform/null_platform.h"
#include "settings/decode.h"
#include "settings/store.h"
#include "support/temp_home.h"
#include "support/test_context.h"
#include "support/wait.h"

namespace lv::settings {
namespace {

namespace fs = std::filesystem;
using test::invoke;

// The library's clean-up pass, counted.
class CountedPasses final : public Needs {
 public:
  void auto_clean_pass() override { ++*passes; }
  std::shared_ptr<std::atomic<int>> passes = std::make_shared<std::atomic<int>>(0);
};

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::reset_bindings_for_test();
    states().clear();
    bind_commands(t.ctx, needs);
    windows = t.fakes.windows;
    dialogs = t.fakes.dialogs;
    passes = needs.passes;
  }
  void TearDown() override {
    commands::reset_bindings_for_test();
    states().clear();
  }
  std::shared_ptr<SettingsState> install(Settings s) { return install_settings_state(std::move(s)); }
  // Clean-up passes run on threads of their own: true once `n` have run.
  bool passes_reach(int n) {
    return test::eventually([&] { return passes->load() >= n; });
  }
  std::vector<platform::fake::FakeWindows::Event> events() { return windows->events; }

  test::TempHome home;
  test::TestContext t;
  CountedPasses needs;
  std::shared_ptr<platform::fake::FakeWindows> windows;
  std::shared_ptr<platform::fake::FakeDialogs> dialogs;
  std::shared_ptr<std::atomic<int>> passes;
};

TEST_F(SettingsCommands, MissingStateIsRefused) {
  EXPECT_EQ(invoke("get_settings").body,
            "state not managed for field `state` on command `get_settings`. You must call "
            "`.manage()` before using this command");
}

TEST_F(SettingsCommands, GetThenUpdateWithTheSameRecord) {
  auto state = install(default_settings());
  auto got = invoke("get_settings", R"({"state":5,"x":1})");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.body, to_compact_json(default_settings()));
  auto up = invoke("update_settings", R"({"newSettings":)" + got.body + "}");
  ASSERT_TRUE(up.ok) << up.body;
  EXPECT_EQ(up.body, got.body);
  EXPECT_EQ(test::read_file(settings_file_path()), to_indented_json(default_settings()));
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].event, "settings-changed");
  EXPECT_EQ(ev[0].payload, got.body);
  // The same record (clean-up off) starts no clean-up: switching it on next starts the first.
  Settings on = default_settings();
  on.archive_auto_delete = true;
  ASSERT_TRUE(invoke("update_settings", R"({"newSettings":)" + to_compact_json(on) + "}").ok);
  ASSERT_TRUE(passes_reach(1)) << "switching clean-up on started none";
  EXPECT_EQ(passes->load(), 1);
}

TEST_F(SettingsCommands, UpdateStoresAsDecodedAndRefusesBadDocuments) {
  states().emplace<UiLang>();
  states().get<UiLang>().lang.set("en");
  Settings start = default_settings();
  start.auto_start = true;
  start.language = "en";
  auto state = install(start);
  auto up = invoke("update_settings", R"({"newSettings":{"gif_fps":20,"theme":"dark"}})");
  ASSERT_TRUE(up.ok) << up.body;
  Settings now = state->settings.get();
  EXPECT_EQ(now.gif_fps, 20u);
  EXPECT_EQ(now.theme, ThemeMode::Dark);
  // Fields the record leaves out keep their values: a partial record blanks nothing.
  EXPECT_EQ(now.save_folder, start.save_folder);
  EXPECT_TRUE(now.auto_start);
  EXPECT_EQ(now.language, "en");
  EXPECT_EQ(up.body, to_compact_json(now));
  // The positional form gives its first fields only.
  up = invoke("update_settings", R"({"newSettings":[")" + (home.root() / "shots").string() + R"(", false]})");
  ASSERT_TRUE(up.ok) << up.body;
  now = state->settings.get();
  EXPECT_EQ(now.save_folder, (home.root() / "shots").string());
  EXPECT_FALSE(now.instant_save);
  EXPECT_EQ(now.gif_fps, 20u);

  std::string before = test::read_file(settings_file_path());
  const std::string big_language = R"({"newSettings":{"language":")" + std::string(20 << 20, 'k') + R"("}})";
  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {"{}", "invalid args `newSettings` for command `update_settings`: command update_settings missing required key newSettings"},
      {R"({"newSettings":null})", "invalid args `newSettings` for command `update_settings`: invalid type: null, expected struct Settings"},
      {R"({"newSettings":{"gif_fps":-1}})", "invalid args `newSettings` for command `update_settings`: invalid value: integer `-1`, expected u32"},
      // The limits a load applies, at both ends, and the languages the page has.
      {R"({"newSettings":{"gif_fps":60}})", "GIF frame rate (gif_fps): 60 is outside 1–24"},
      {R"({"newSettings":{"gif_resolution":0}})", "GIF resolution (gif_resolution): 0 is outside 10–75"},
      {R"({"newSettings":{"gif_colors":100000}})", "GIF colors (gif_colors): 100000 is outside 2–256"},
      {R"({"newSettings":{"theme":"light","language":"xx"}})", "Language (language): \"xx\" is not one of system, ko, en"},
      {big_language, "update_settings: the request is too large (at most 65536 bytes)"},
      // Saves would land wherever the program happened to start, or nowhere, or where the
      // pages would read what is not theirs.
      {R"({"newSettings":{"save_folder":"Pictures/shots"}})", "Save folder (save_folder): not an absolute folder: Pictures/shots"},
      {R"({"newSettings":{"save_folder":""}})", "Save folder (save_folder): no folder given"},
      {R"({"newSettings":{"save_folder":"/"}})", "Save folder (save_folder): a system folder cannot be the save folder: /"},
      {R"({"newSettings":{"save_folder":"/x\u0000/y"}})", "Save folder (save_folder): the name contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto r = invoke("update_settings", c.body);
    EXPECT_FALSE(r.ok) << c.answer;
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(state->settings.get(), now);
  EXPECT_EQ(test::read_file(settings_file_path()), before);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(SettingsCommands, CleanupStartsOnlyWhenSwitchedOnOrLowered) {
  Settings s = default_settings();
  s.archive_auto_delete = false;
  s.archive_threshold_gb = 10;
  auto state = install(s);
  auto update = [&](bool on, std::uint32_t gb) {
    Settings n = state->settings.get();
    n.archive_auto_delete = on;
    n.archive_threshold_gb = gb;
    auto r = invoke("update_settings", "{\"newSettings\":" + to_compact_json(n) + "}");
    EXPECT_TRUE(r.ok) << r.body;
  };
  update(true, 10);  // switched on
  ASSERT_TRUE(passes_reach(1)) << "switching on started no clean-up";
  update(true, 5);  // lowered
  ASSERT_TRUE(passes_reach(2)) << "lowering started no clean-up";
  update(true, 10);  // raised
  update(false, 2);  // lowered but switched off
  update(false, 2);
  // Switched on again: its pass is the third, so none of the three before started one.
  update(true, 2);
  ASSERT_TRUE(passes_reach(3)) << "switching on again started no clean-up";
  EXPECT_EQ(passes->load(), 3);
}

TEST_F(SettingsCommands, FailedSaveChangesNeitherStoreNorFileAndSendsNothing) {
  Settings before = default_settings();
  before.language = "ko";
  auto state = install(before);
  test::write_file(home.root() / ".config" / "Lumivane", "not a folder");
  auto r = invoke("update_settings", R"({"newSettings":{"language":"en"}})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.rfind("create_dir_all: ", 0), 0u) << r.body;
  EXPECT_TRUE(events().empty());
  // The page reads what the file holds: the old record.
  EXPECT_EQ(state->settings.get().language, "ko");
  EXPECT_EQ(invoke("get_settings").body, to_compact_json(before));
  // The picker's choice is not kept either when it cannot be saved.
  dialogs->queue({platform::FolderChoice::Outcome::Chosen, (home.root() / "new").string(), ""});
  EXPECT_EQ(invoke("pick_save_folder").body.rfind("create_dir_all: ", 0), 0u);
  EXPECT_EQ(state->settings.get().save_folder, before.save_folder);
}

TEST_F(SettingsCommands, PickSaveFolder) {
  const std::string u = home.root().string();
  Settings s = default_settings();
  s.save_folder = "/start/here";
  auto state = install(s);
  // Cancelled: nothing changes.
  auto r = invoke("pick_save_folder");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "null");
  EXPECT_FALSE(fs::exists(settings_file_path()));
  ASSERT_EQ(dialogs->starts(), std::vector<std::string>{"/start/here"});

  dialogs->queue({platform::FolderChoice::Outcome::Chosen, u + "/캡처", ""});
  r = invoke("pick_save_folder");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "\"" + u + "/캡처\"");
  EXPECT_EQ(state->settings.get().save_folder, u + "/캡처");
  auto on_disk = decode_settings_json(test::read_file(settings_file_path()));
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(on_disk->save_folder, u + "/캡처");
  EXPECT_TRUE(events().empty());  // no settings-changed from the picker

  // A folder name that is not UTF-8 (a Latin-1 "é", a lone continuation byte) is no text:
  // written as one it would name another, new folder. Refused, shown readable, nothing stored.
  const std::string file_before = test::read_file(settings_file_path());
  fs::create_directories(u + "/caf\xe9/\x80x");
  dialogs->queue({platform::FolderChoice::Outcome::Chosen, u + "/caf\xe9/\x80x", ""});
  r = invoke("pick_save_folder");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "저장 폴더 (save_folder): 이름이 올바른 UTF-8이 아닙니다: " + u + "/caf\uFFFD/\uFFFDx");
  EXPECT_EQ(state->settings.get().save_folder, u + "/캡처");
  EXPECT_EQ(test::read_file(settings_file_path()), file_before);
  EXPECT_FALSE(fs::exists(u + "/caf\uFFFD"));

  // The chooser reaches every folder: one the field does not take is refused as a change
  // from the page would be, and nothing is stored.
  fs::create_directory_symlink("/etc", home.root() / "etc-link");
  for (const std::string& folder : {std::string("/etc"), u + "/etc-link", u + "/.local/share/Lumivane/DB"}) {
    dialogs->queue({platform::FolderChoice::Outcome::Chosen, folder, ""});
    r = invoke("pick_save_folder");
    EXPECT_FALSE(r.ok) << folder;
    EXPECT_EQ(r.body.rfind("저장 폴더 (save_folder): ", 0), 0u) << r.body;
    EXPECT_EQ(state->settings.get().save_folder, u + "/캡처");
  }
  EXPECT_EQ(test::read_file(settings_file_path()), file_before);

  dialogs->queue({platform::FolderChoice::Outcome::NotLocal, "", "not a local folder: sftp://x/"});
  EXPECT_EQ(invoke("pick_save_folder").body, "path resolve: not a local folder: sftp://x/");
  dialogs->fail_next("gone");
  EXPECT_EQ(invoke("pick_save_folder").body, "dialog join: gone");
  // A desktop without dialogs.
  t.ctx.platform.desktop.dialogs = platform::null_platform().desktop.dialogs;
  EXPECT_EQ(invoke("pick_save_folder").body.rfind("dialog join: ", 0), 0u);
}

TEST_F(SettingsCommands, CaptureSoundFollowsTheSetting) {
  auto& player = *t.fakes.sound;
  // No settings registered: played.
  play_capture_sound(t.ctx);
  Settings s = default_settings();
  s.sound_enabled = false;
  auto state = install(s);
  play_capture_sound(t.ctx);
  // Switched on through update_settings: the very next capture plays, twice gives two.
  ASSERT_TRUE(invoke("update_settings", R"({"newSettings":{"sound_enabled":true}})").ok);
  play_capture_sound(t.ctx);
  play_capture_sound(t.ctx);
  // Three in all: the one while it was off played none.
  ASSERT_TRUE(test::eventually([&] { return player.count() >= 3; })) << player.count() << " played";
  EXPECT_EQ(player.count(), 3u);
  const fs::path first = player.played[0];
  EXPECT_EQ(first, lv::paths::resource_dir() / "resources" / "sounds" / "capture-shutter.mp3");
  EXPECT_EQ(first.filename(), "capture-shutter.mp3");
  EXPECT_EQ(first.parent_path().filename(), "sounds");
  EXPECT_EQ(first.parent_path().parent_path().filename(), "resources");
  // Within the bounded wait of a played sound.
  EXPECT_EQ(player.waits[0], platform::kSoundMaxWait);
}

// The shutter plays through the player the context holds at the time of the capture.
TEST_F(SettingsCommands, CaptureSoundPlaysThroughTheContextsPlayer) {
  auto other = std::make_shared<platform::fake::FakeSound>();
  t.ctx.platform.media.sound = platform::Need<platform::SoundPlayer>(other);
  play_capture_sound(t.ctx);
  ASSERT_TRUE(test::eventually([&] { return other->count() >= 1; }));
  EXPECT_EQ(other->count(), 1u);
  EXPECT_EQ(t.fakes.sound->count(), 0u);
}

}  // namespace
}  // namespace lv::settings
