#include "settings/limits.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/shared_states.h"
#include "core/state_registry.h"
#include "settings/decode.h"
#include "support/temp_home.h"

namespace lv::settings {
namespace {

namespace fs = std::filesystem;

// The interface's language for the texts under test.
void speak(const std::string& lang) {
  states().emplace<UiLang>();
  states().get<UiLang>().lang.set(lang);
}

class SaveFolder : public ::testing::Test {
 protected:
  void SetUp() override { speak("en"); }
  void TearDown() override { states().clear(); }
  // "" when the folder is taken, else the refusal.
  static std::string check(const std::string& folder) {
    Status s = check_save_folder(folder);
    return s ? std::string() : s.error();
  }
  test::TempHome home;
};

// What a page could make the pages read, or where a save would write what it should not.
TEST_F(SaveFolder, OnlyAFolderOfTheUsersOwnOutsideTheSystemAndTheProgram) {
  const fs::path h = home.root();
  fs::create_directories(h / "made");
  fs::create_directories(h / "Pictures/Lumivane/Images/2026-12");
  fs::create_directories(h / ".local/share/Lumivane/DB");
  test::write_file(h / "a-file", "x");
  fs::create_directory_symlink("/etc", h / "to-etc");
  fs::create_directory_symlink(h / "made", h / "to-made");
  const std::string pre = "Save folder (save_folder): ";
  struct Case {
    std::string folder;
    std::string refusal;  // "" when taken
  } cases[] = {
      {(h / "made").string(), ""},
      {(h / "not/yet/made").string(), ""},  // made by the first save
      {(h / "Pictures/Screenshots").string(), ""},
      {(h / "to-made").string(), ""},  // a link to a folder of the user's
      {"", pre + "no folder given"},
      {"Pictures/shots", pre + "not an absolute folder: Pictures/shots"},
      {std::string("/tmp\0/evil", 10), pre + "the name contains a NUL character"},
      {"/home/caf\xe9", pre + "the name is not valid UTF-8: /home/caf\xEF\xBF\xBD"},
      {(h / "made/../..").string(), pre + "the path has a \".\" or \"..\" part: " + (h / "made/../..").string()},
      {"/" + std::string(4095, 'a'), pre + "the path is too long: 4096 bytes, at most 4095"},
      {"/", pre + "a system folder cannot be the save folder: /"},
      {"/etc", pre + "a system folder cannot be the save folder: /etc"},
      {"/proc", pre + "a system folder cannot be the save folder: /proc"},
      {"/proc/self", pre + "a system folder cannot be the save folder: /proc/self → /proc/" + std::to_string(::getpid())},
      {"/usr/share/new", pre + "a system folder cannot be the save folder: /usr/share/new"},
      {"/var/tmp", pre + "a system folder cannot be the save folder: /var/tmp"},
      {"/home", pre + "a system folder cannot be the save folder: /home"},
      {"/tmp", pre + "a system folder cannot be the save folder: /tmp"},
      {(h / "to-etc").string(), pre + "a system folder cannot be the save folder: " + (h / "to-etc").string() + " → /etc"},
      {(h / "to-etc/ssl").string(),
       pre + "a system folder cannot be the save folder: " + (h / "to-etc/ssl").string() + " → /etc/ssl"},
      {(h / ".local/share/Lumivane/DB").string(),
       pre + "the program's own folder cannot be the save folder: " + (h / ".local/share/Lumivane/DB").string()},
      {(h / ".config/Lumivane").string(),
       pre + "the program's own folder cannot be the save folder: " + (h / ".config/Lumivane").string()},
      {(h / ".cache/Lumivane/webview").string(),
       pre + "the program's own folder cannot be the save folder: " + (h / ".cache/Lumivane/webview").string()},
      {(h / "Pictures/Lumivane/Images/2026-12").string(),
       pre + "the program's own folder cannot be the save folder: " + (h / "Pictures/Lumivane/Images/2026-12").string()},
      {(h / "a-file").string(), pre + "not a folder: " + (h / "a-file").string()},
      {(h / "a-file/shots").string(), pre + "cannot be made: a file stands in its way: " + (h / "a-file").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.folder), c.refusal) << c.folder;
}

TEST_F(SaveFolder, AnotherUsersFolderIsRefusedAndSoIsMakingOneInIt) {
  const fs::path theirs = home.root() / "theirs";
  fs::create_directories(theirs);
  if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "making another user's folder needs root";
  EXPECT_EQ(check(theirs.string()), "Save folder (save_folder): the folder belongs to another user: " + theirs.string());
  EXPECT_EQ(check((theirs / "mine").string()),
            "Save folder (save_folder): cannot be made in a folder of another user: " + theirs.string());
}

// A shared folder the user may write in (a sticky one for all, or one of a group of theirs):
// the new folder will be the user's own, so it may be made there; never in a system folder,
// and never in a folder the user cannot write in.
TEST_F(SaveFolder, AFolderMayBeMadeInASharedFolderTheUserCanWriteIn) {
  const fs::path h = home.root();
  struct Case {
    const char* name;
    mode_t mode;
    gid_t group;
    bool taken;
  } cases[] = {
      {"shared-1777", 01777, 65534, true},           // /mnt/shared, everyone's
      {"users-2775", 02775, ::getgid(), true},       // root:users, the user in the group
      {"theirs-2775", 02775, 65534, false},          // a group the user is not in
      {"theirs-0755", 0755, 65534, false},
  };
  for (const auto& c : cases) {
    const fs::path dir = h / c.name;
    fs::create_directories(dir);
    if (::chown(dir.c_str(), 65534, c.group) != 0) GTEST_SKIP() << "making another user's folder needs root";
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    const std::string refusal =
        c.taken ? "" : "Save folder (save_folder): cannot be made in a folder of another user: " + dir.string();
    EXPECT_EQ(check((dir / "shots").string()), refusal) << c.name;
    EXPECT_EQ(check((dir / "shots/2026").string()), refusal) << c.name;
    // The shared folder itself is not the user's.
    EXPECT_EQ(check(dir.string()), "Save folder (save_folder): the folder belongs to another user: " + dir.string());
  }
  // /tmp is open to all, and a system folder: nothing of the user's is made in it.
  EXPECT_EQ(check("/tmp/lumivane-shots-never-made"),
            "Save folder (save_folder): cannot be made in a system folder: /tmp");
}

TEST_F(SaveFolder, TheRefusalIsInTheInterfacesLanguage) {
  speak("ko");
  EXPECT_EQ(check("/etc"), "저장 폴더 (save_folder): 시스템 폴더는 저장 폴더로 쓸 수 없습니다: /etc");
  EXPECT_EQ(check(""), "저장 폴더 (save_folder): 폴더가 지정되지 않았습니다");
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override { speak("en"); }
  void TearDown() override { states().clear(); }
  test::TempHome home;
};

// Every field with a limit, at both ends, in one table: the first changed field out of its
// limits is named; a field left as it was is not looked at.
TEST_F(Limits, AChangeOutsideAFieldsLimitsIsRefusedNamingTheField) {
  const Settings current = default_settings();
  struct Case {
    const char* what;
    void (*change)(Settings&);
    const char* field;  // nullptr: taken
    const char* text;
  } cases[] = {
      {"fps 1", [](Settings& s) { s.gif_fps = 1; }, nullptr, ""},
      {"fps 24", [](Settings& s) { s.gif_fps = 24; }, nullptr, ""},
      {"fps 0", [](Settings& s) { s.gif_fps = 0; }, "gif_fps", "GIF frame rate (gif_fps): 0 is outside 1–24"},
      {"fps 25", [](Settings& s) { s.gif_fps = 25; }, "gif_fps", "GIF frame rate (gif_fps): 25 is outside 1–24"},
      {"fps 1e9", [](Settings& s) { s.gif_fps = 1000000000; }, "gif_fps",
       "GIF frame rate (gif_fps): 1000000000 is outside 1–24"},
      {"resolution 9", [](Settings& s) { s.gif_resolution = 9; }, "gif_resolution",
       "GIF resolution (gif_resolution): 9 is outside 10–75"},
      {"resolution 0", [](Settings& s) { s.gif_resolution = 0; }, "gif_resolution",
       "GIF resolution (gif_resolution): 0 is outside 10–75"},
      {"resolution 76", [](Settings& s) { s.gif_resolution = 76; }, "gif_resolution",
       "GIF resolution (gif_resolution): 76 is outside 10–75"},
      {"colors 2", [](Settings& s) { s.gif_colors = 2; }, nullptr, ""},
      {"colors 1", [](Settings& s) { s.gif_colors = 1; }, "gif_colors", "GIF colors (gif_colors): 1 is outside 2–256"},
      {"colors 100000", [](Settings& s) { s.gif_colors = 100000; }, "gif_colors",
       "GIF colors (gif_colors): 100000 is outside 2–256"},
      {"threshold 0", [](Settings& s) { s.archive_threshold_gb = 0; }, "archive_threshold_gb",
       "Library size limit (archive_threshold_gb): 0 is outside 1–10000"},
      {"threshold 10001", [](Settings& s) { s.archive_threshold_gb = 10001; }, "archive_threshold_gb",
       "Library size limit (archive_threshold_gb): 10001 is outside 1–10000"},
      {"language ko", [](Settings& s) { s.language = "ko"; }, nullptr, ""},
      {"language xx", [](Settings& s) { s.language = "xx"; }, "language",
       "Language (language): \"xx\" is not one of system, ko, en"},
      {"language 20 MB", [](Settings& s) { s.language = std::string(20 << 20, 'k'); }, "language",
       "Language (language): \"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk…\" is not one of system, ko, en"},
      {"shortcut 65 bytes", [](Settings& s) { s.shortcuts.global_image = std::string(65, 'K'); },
       "shortcuts.global_image", "Shortcut (shortcuts.global_image): too long (65 bytes, at most 64)"},
      {"expand key 64 bytes", [](Settings& s) { s.shortcuts.expand_key = std::string(64, 'k'); }, nullptr, ""},
      {"65 tools", [](Settings& s) {
         for (int i = 0; i < 56; ++i) s.shortcuts.tool_keys["tool" + std::to_string(i)] = "k";
       },
       "shortcuts.tool_keys", "Editor tools (shortcuts.tool_keys): too many entries (65, at most 64)"},
      // clang-format off
      {"a tool's long key", [](Settings& s) { s.shortcuts.tool_keys["pen"] = std::string(65, 'p'); },
       "shortcuts.tool_keys", "Editor tools (shortcuts.tool_keys): an entry is too long (at most 64 bytes)"},
      {"save folder /etc", [](Settings& s) { s.save_folder = "/etc"; }, "save_folder",
       "Save folder (save_folder): a system folder cannot be the save folder: /etc"},
      // clang-format on
  };
  for (const auto& c : cases) {
    Settings next = current;
    c.change(next);
    auto fault = check_changes(next, current);
    if (!c.field) {
      EXPECT_FALSE(fault) << c.what << ": " << fault->text;
      continue;
    }
    ASSERT_TRUE(fault) << c.what;
    EXPECT_EQ(fault->field, c.field) << c.what;
    EXPECT_EQ(fault->text, c.text) << c.what;
  }
  // A value out of its limits that is not being changed is not refused again.
  Settings stored = current;
  stored.gif_colors = 0;
  Settings next = stored;
  next.theme = ThemeMode::Dark;
  EXPECT_FALSE(check_changes(next, stored));
}

TEST_F(Limits, RefusalsFollowTheInterfacesLanguage) {
  speak("ko");
  Settings next = default_settings();
  next.gif_fps = 0;
  auto fault = check_changes(next, default_settings());
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->text, "GIF 프레임 속도 (gif_fps): 0은(는) 허용 범위 1–24를 벗어납니다");
}

// Loading holds the same table: counts to the nearer end, other fields to their default.
TEST_F(Limits, ALoadedRecordIsBroughtWithinTheLimits) {
  Settings s = default_settings();
  s.gif_fps = 0;
  s.gif_resolution = 100;
  s.gif_colors = 100000;
  s.archive_threshold_gb = 0;
  s.language = "xx";
  s.shortcuts.ocr_key = std::string(200, 'x');
  s.save_folder = "/etc";
  s.theme = ThemeMode::Dark;
  auto reset = repair_loaded(s);
  EXPECT_EQ(s.gif_fps, 1u);
  EXPECT_EQ(s.gif_resolution, 75u);
  EXPECT_EQ(s.gif_colors, 256u);
  EXPECT_EQ(s.archive_threshold_gb, 1u);
  EXPECT_EQ(s.language, "system");
  EXPECT_EQ(s.shortcuts.ocr_key, "x");
  EXPECT_EQ(s.save_folder, default_save_folder());
  EXPECT_EQ(s.theme, ThemeMode::Dark);
  std::vector<std::string> fields;
  for (auto& f : reset) fields.push_back(f.field);
  EXPECT_EQ(fields, (std::vector<std::string>{"save_folder", "shortcuts.ocr_key", "language"}));
  // An empty save folder asks for the default and is no fault.
  Settings empty = default_settings();
  empty.save_folder = "";
  EXPECT_TRUE(repair_loaded(empty).empty());
  EXPECT_EQ(empty.save_folder, default_save_folder());
}

// At loading a save folder goes back to the default only for what no mount and no later
// folder can mend: its text, or a system or program folder among the parts that resolve. One
// that only is not there yet (a disk mounted later, a network folder before autofs) or lies
// in a folder of another user for now is kept: a save then fails where the user sees it.
TEST_F(Limits, ALoadedSaveFolderIsResetOnlyForWhatNoMountCanMend) {
  const fs::path h = home.root();
  fs::create_directories(h / ".local/share/Lumivane/DB");
  test::write_file(h / "a-file", "x");
  struct Case {
    std::string folder;
    bool reset;
  } cases[] = {
      {"/mnt/lumivane-nas-not-mounted/shots", false},
      {(h / "not/made/yet").string(), false},
      {(h / "a-file/shots").string(), false},
      {"Pictures/shots", true},
      {std::string("/x\0/y", 5), true},
      {"/home/caf\xe9", true},
      {(h / "a/../b").string(), true},
      {"/" + std::string(4095, 'a'), true},
      {"/", true},
      {"/etc/shots", true},
      {"/usr", true},
      {"/proc/self/x", true},
      {(h / ".local/share/Lumivane/DB/shots").string(), true},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.save_folder = c.folder;
    auto reset = repair_loaded(s);
    EXPECT_EQ(reset.size(), c.reset ? 1u : 0u) << c.folder;
    EXPECT_EQ(s.save_folder, c.reset ? default_save_folder() : c.folder) << c.folder;
  }
}

TEST_F(Limits, ASaveFolderInAFolderOfAnotherUserForNowIsKeptAtLoading) {
  // /media/u before the disk is mounted: root's, and the disk's folder not there yet.
  const fs::path media = home.root() / "media-u";
  fs::create_directories(media);
  if (::chown(media.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "making another user's folder needs root";
  Settings s = default_settings();
  s.save_folder = (media / "USB/shots").string();
  EXPECT_TRUE(repair_loaded(s).empty());
  EXPECT_EQ(s.save_folder, (media / "USB/shots").string());
  // From the page it is still refused: a change is held to what works now.
  EXPECT_TRUE(check_changes(s, default_settings()));
  EXPECT_FALSE(check_save_folder(s.save_folder));
}

// A default that itself fails (the Pictures folder named in a system tree) is no reset: the
// value stays what it was and nothing is reported, at this start or the next.
TEST_F(Limits, ADefaultThatFailsIsNotReportedAsAReset) {
  test::write_file(home.root() / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"/srv/pics\"\n");
  ASSERT_EQ(default_save_folder(), "/srv/pics/Screenshots");
  ASSERT_FALSE(check_save_folder(default_save_folder()));
  Settings s = default_settings();
  EXPECT_TRUE(repair_loaded(s).empty());
  EXPECT_EQ(s.save_folder, "/srv/pics/Screenshots");
}

TEST(FieldNames, InBothLanguagesWithTheKey) {
  EXPECT_EQ(field_name("gif_fps", true), "GIF frame rate (gif_fps)");
  EXPECT_EQ(field_name("gif_fps", false), "GIF 프레임 속도 (gif_fps)");
  EXPECT_EQ(field_name("shortcuts.global_scroll", true), "Shortcut (shortcuts.global_scroll)");
  EXPECT_EQ(field_name("edit_mode", true), "edit_mode");
}

}  // namespace
}  // namespace lv::settings
