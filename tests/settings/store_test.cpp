/*
 * Checks the settings file end to end: records go out through save_settings, come back through
 * load_settings, and the tests look at the record, the printed lines, the LoadReport and the files
 * left on disk. Every test first makes a TempHome, because settings_file_path() is worked out from
 * the environment and the expectations count the files in its folder. Damage is planted by writing
 * the file directly, and write failures or delays are put in through StoreFaults. A Console has to
 * exist before the load whose output is examined.
 */
#include "settings/store.h"

#include <gtest/gtest.h>
#include "support/wait.h"
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "settings/decode.h"
#include "support/temp_home.h"

namespace lv::settings {
namespace {

namespace fs = std::filesystem;

// Captures what load_settings prints.
struct Console {
  // The buffers are declared ahead of the saved pointers because members are initialised in
  // declaration order and the next two initialisers use them.
  std::ostringstream out, err;
  // rdbuf with an argument installs the new buffer and returns the previous one, so a single
  // initialiser both redirects the stream and remembers what to restore.
  std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
  // Runs before out and err are destroyed, so the global streams do not keep pointing at dead
  // buffers.
  ~Console() {
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
  }
};

std::vector<fs::path> bad_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  // Constructing a directory_iterator on a missing folder throws, so a missing folder is answered
  // as holding no copies.
  if (!fs::exists(dir)) return out;
  // Searching backwards from position 0 can match only at the start of the name, which makes the
  // rfind below a prefix test.
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) out.push_back(e.path());
  return out;
}

TEST(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
  test::TempHome home;
  Console c;
  Settings s = load_settings();
  EXPECT_EQ(s, default_settings());
  EXPECT_EQ(c.out.str(), "[settings] no existing file — using defaults\n");
  EXPECT_FALSE(fs::exists(settings_file_path()));
}

TEST(SettingsFile, RoundTripAndRepairs) {
  test::TempHome home;
  Settings s = default_settings();
  s.save_folder = (home.root() / "사진/\"q\"").string();
  // These three values lie outside what a load accepts. They are saved on purpose to show on which
  // side the repair happens.
  s.gif_fps = 60;
  s.gif_resolution = 100;
  s.gif_colors = 0;
  s.shortcuts.tool_keys["zeta"] = "z";
  ASSERT_TRUE(save_settings(s).ok());
  fs::path file = settings_file_path();
  // The text matches the record exactly, odd values included: saving does not clamp, so 60, 100
  // and 0 are in the file and become 24, 75 and 2 when it is loaded.
  EXPECT_EQ(test::read_file(file), to_indented_json(s));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Console c;
  Settings back = load_settings();
  EXPECT_EQ(c.out.str(), "[settings] loaded from " + file.string() + "\n");
  EXPECT_EQ(back.gif_fps, 24u);
  EXPECT_EQ(back.gif_resolution, 75u);
  EXPECT_EQ(back.gif_colors, 2u);  // a palette holds two colours at least
  // With the three repaired values put back, one comparison covers all the other fields, among
  // them the folder with Korean letters and quotes and the added "zeta" key.
  back.gif_fps = 60;
  back.gif_resolution = 100;
  back.gif_colors = 0;
  EXPECT_EQ(back, s);

  // 24 is the value that 60 was cut down to, so these are the upper limit and its neighbour below;
  // both must load unchanged.
  for (std::uint32_t fps : {23u, 24u}) {
    s.gif_fps = fps;
    s.save_folder = "";
    ASSERT_TRUE(save_settings(s).ok());
    Settings l = load_settings();
    EXPECT_EQ(l.gif_fps, fps);
    EXPECT_EQ(l.save_folder, default_save_folder());
  }
  // A relative folder is not used either: saves would land wherever the program started.
  for (std::string folder : {"Pictures/shots", "."}) {
    s.save_folder = folder;
    ASSERT_TRUE(save_settings(s).ok());
    EXPECT_EQ(load_settings().save_folder, default_save_folder()) << folder;
  }
  s.save_folder = "";
  ASSERT_TRUE(save_settings(s).ok());
  // The empty folder stays in the file until the next save.
  EXPECT_NE(test::read_file(file).find("\"save_folder\": \"\""), std::string::npos);
}

TEST(SettingsFile, UndecodableFileIsKeptAsideAndDefaultsUsed) {
  // In the first case the object `{"gif_fps": 1}` fills columns 1 to 14, so the second opening
  // brace is the column 15 of the message. In the second, the byte order mark is not skipped and
  // already fails at column 1.
  struct Case {
    std::string content;
    std::string printed;  // start of the line
    bool to_stderr;
  } cases[] = {
      {"{\"gif_fps\": 1}{}", "[settings] parse error trailing characters at line 1 column 15 — using defaults", true},
      {"\xEF\xBB\xBF{}", "[settings] parse error expected value at line 1 column 1 — using defaults", true},
      {"{\"language\": \"\xFF\"}", "[settings] parse error invalid UTF-8 in ", true},
      {"{\"gif_fps\": 1, \"gif_fps\": 2}", "[settings] parse error duplicate field `gif_fps`", true},
  };
  for (const auto& c : cases) {
    // A fresh home for each case, so the count of kept copies below starts at zero.
    test::TempHome home;
    fs::path file = settings_file_path();
    test::write_file(file, c.content);
    Console con;
    Settings s = load_settings();
    EXPECT_EQ(s, default_settings());
    std::string printed = c.to_stderr ? con.err.str() : con.out.str();
    EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
    auto kept = bad_copies(file.parent_path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::read_file(kept[0]), c.content);
    // Here the file itself is moved: its old name is gone and the content lives on under the kept
    // name. A file that loses single fields stays where it is instead.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(con.err.str().find(kept[0].string()), std::string::npos);
  }
}

// One field the program cannot read costs that field alone: the others load, a copy of the
// file as it was is kept, and what was reset is reported for the user.
TEST(SettingsFile, AFieldThatCannotBeReadTakesItsDefaultAlone) {
  struct Case {
    std::string content;
    std::vector<std::string> reset;          // the fields reported, in the text's order
    std::function<void(Settings&)> expect;   // the loaded record from the defaults
  } cases[] = {
      {R"({"edit_mode": "instant_save", "gif_fps": "x", "language": "en", "theme": "dark"})",
       {"gif_fps"},
       [](Settings& s) {
         s.edit_mode = EditMode::InstantSave;
         s.language = "en";
         s.theme = ThemeMode::Dark;
       }},
      {R"({"edit_mode": "In_Place", "gif_colors": 64, "sound_enabled": "yes", "element_snap": false})",
       {"edit_mode", "sound_enabled"},
       [](Settings& s) {
         // "In_Place" is not accepted as a mode and "yes" is not read as a boolean, so neither
         // field is changed here and both are expected at their defaults.
         s.gif_colors = 64;
         s.element_snap = false;
       }},
      // Inside the shortcuts, the one shortcut alone; a tool map that cannot be read is the
      // default map.
      {R"({"shortcuts": {"global_image": 5, "global_scroll": "Ctrl+Alt+S", "tool_keys": {"pen": 1}}, "gif_fps": 12})",
       {"shortcuts.global_image", "shortcuts.tool_keys"},
       [](Settings& s) {
         // The two levels differ: a bad global_image leaves its neighbour global_scroll loaded,
         // while the bad "pen" entry costs the whole tool_keys map and is reported under the map's
         // name, not its own.
         s.shortcuts.global_scroll = "Ctrl+Alt+S";
         s.gif_fps = 12;
       }},
      {R"({"shortcuts": "none", "archive_threshold_gb": 5, "gif_resolution": -3})",
       {"shortcuts", "gif_resolution"},
       [](Settings& s) { s.archive_threshold_gb = 5; }},
      // Read, but outside what the field may hold: a language the page does not have, a
      // count to the nearer end of its range.
      {R"({"language": "xx", "gif_fps": 0, "gif_colors": 100000, "theme": "light"})",
       {"language"},
       [](Settings& s) {
         // Clamping is not reported: 0 becomes 1 and 100000 becomes 256, yet language is the sole
         // field in the reset list. The -3 of the case before is treated differently: it counts as
         // unreadable, is reported and gives the default.
         s.gif_fps = 1;
         s.gif_colors = 256;
         s.theme = ThemeMode::Light;
       }},
      // The positional form: each position alone.
      {R"(["", "no", false])", {"instant_save"}, [](Settings& s) { s.sound_enabled = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    test::TempHome home;
    fs::path file = settings_file_path();
    test::write_file(file, c.content);
    Console con;
    LoadReport report;
    Settings got = load_settings(&report);
    Settings want = default_settings();
    // A document without auto_start loads it as false, whatever default_settings() says, so this
    // is set before the case applies its own changes.
    want.auto_start = false;  // left out of the document
    c.expect(want);
    EXPECT_EQ(got, want);
    std::vector<std::string> fields;
    for (const auto& f : report.reset) fields.push_back(f.field);
    EXPECT_EQ(fields, c.reset);
    EXPECT_FALSE(report.all);
    EXPECT_TRUE(worth_telling(report));
    // The file stays (its other fields are the user's) and a copy of it is kept.
    EXPECT_EQ(test::read_file(file), c.content);
    auto kept = bad_copies(file.parent_path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], report.kept);
    EXPECT_EQ(test::read_file(kept[0]), c.content);
    // The copy gets the same owner-only permissions as a file written by save_settings.
    EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& f : c.reset) EXPECT_NE(con.err.str().find("[settings] "), std::string::npos) << f;
    EXPECT_NE(con.out.str().find("[settings] loaded from "), std::string::npos);
  }
}

TEST(SettingsFile, TheUserIsToldWhatWasResetInTheirLanguage) {
  test::TempHome home;
  fs::path file = settings_file_path();
  test::write_file(file, R"({"gif_fps": "x", "shortcuts": {"global_image": 5}})");
  Console con;
  LoadReport report;
  (void)load_settings(&report);
  // The second argument picks the language, true for English and false for Korean; the field paths
  // in brackets are the same in both.
  EXPECT_EQ(load_notice_text(report, true),
            "Some settings could not be read and are back at their defaults: GIF frame rate (gif_fps), "
            "Shortcut (shortcuts.global_image).\nThe settings file as it was is kept as " +
                report.kept.string() + ".");
  EXPECT_EQ(load_notice_text(report, false),
            "일부 설정을 읽을 수 없어 기본값으로 되돌렸습니다: GIF 프레임 속도 (gif_fps), 단축키 "
            "(shortcuts.global_image).\n원래의 설정 파일은 " +
                report.kept.string() + "(으)로 보관했습니다.");
  // A clean file has nothing to tell; one that does not load at all says so.
  ASSERT_TRUE(save_settings(default_settings()).ok());
  // A new report for each load, so nothing from the earlier one can show up in it.
  LoadReport clean;
  (void)load_settings(&clean);
  EXPECT_FALSE(worth_telling(clean));
  // The text ends where a value should begin. Unlike a value of the wrong type, this spoils the
  // whole document, so the report sets `all` and the notice names no fields.
  test::write_file(file, "{\"gif_fps\": ");
  LoadReport broken;
  EXPECT_EQ(load_settings(&broken), default_settings());
  EXPECT_TRUE(broken.all);
  EXPECT_EQ(load_notice_text(broken, true),
            "The settings file could not be read: every setting is back at its default.\nThe file as it was is kept as " +
                broken.kept.string() + ".");
}

TEST(SettingsFile, FifoDeviceOrHugeFileIsNeverReadAndIsMovedAside) {
  struct Case {
    const char* what;
    // Puts the unusual file at the given path. The huge case uses a comma expression because
    // resize_file needs an existing file: "{" is written first, then the file is extended to one
    // byte past the limit.
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"/dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"huge", [](const fs::path& f) { fs::resize_file((test::write_file(f, "{"), f), kMaxSettingsFileBytes + 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    fs::path file = settings_file_path();
    // Neither mkfifo nor create_symlink makes missing parent folders.
    fs::create_directories(file.parent_path());
    c.make(file);
    Console con;
    // An ordinary open for reading waits on a FIFO that has no writer, and /dev/zero never reaches
    // an end, so the load has to turn such a file down without reading it through.
    auto t0 = std::chrono::steady_clock::now();
    Settings s = load_settings();
    // Never blocked on the special file: back long before a deadline no honest load nears.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, lv::test::kGenerous);
    EXPECT_EQ(s, default_settings());
    EXPECT_EQ(bad_copies(file.parent_path()).size(), 1u);
    // symlink_status looks at the link itself; following it would ask about /dev/zero, which
    // exists whether or not the link was moved.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    // The next save writes a fresh file in its place.
    ASSERT_TRUE(save_settings(s).ok());
    EXPECT_EQ(load_settings(), s);
  }
}

TEST(SettingsFile, AFolderOrFileThatIsNotOursIsNeitherReadNorWritten) {
  test::TempHome home;
  const fs::path file = settings_file_path();
  Settings mine = default_settings();
  mine.gif_fps = 12;

  // The folder a link to another place: nothing is read there, nothing written through it.
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "settings.json", to_indented_json(mine));
  // Only the level above the settings folder is created, since the link must take the folder's own
  // name.
  fs::create_directories(file.parent_path().parent_path());
  fs::create_directory_symlink(elsewhere, file.parent_path());
  {
    Console con;
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_NE(con.err.str().find("is a symbolic link"), std::string::npos) << con.err.str();
  }
  EXPECT_FALSE(save_settings(mine).ok());
  EXPECT_EQ(test::read_file(elsewhere / "settings.json"), to_indented_json(mine));
  // Removes the link and not the folder it points to, so the next save can create a real folder
  // there.
  fs::remove(file.parent_path());

  // A file of another user in our folder is not trusted: moved aside, defaults used.
  ASSERT_TRUE(save_settings(mine).ok());
  // Giving a file away needs privileges, so an ordinary user skips the rest; the symbolic link
  // checks above have run by then.
  if (::chown(file.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "chown needs root";
  Console con;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_NE(con.err.str().find("belongs to another user"), std::string::npos) << con.err.str();
  EXPECT_EQ(bad_copies(file.parent_path()).size(), 1u);
}

TEST(SettingsFile, LoadingRemovesTheTemporaryFilesOfInterruptedSaves) {
  test::TempHome home;
  fs::path file = settings_file_path();
  ASSERT_TRUE(save_settings(default_settings()).ok());
  // Two forms of temporary name are planted, one hidden and one not, and a load must clear both.
  test::write_file(file.parent_path() / ".settings.json.lvtmp-0a1b2c3d", "{\"gif_f");
  test::write_file(file.parent_path() / "settings.json.tmp-0a1b2c3d", "{");
  Console con;
  EXPECT_EQ(load_settings(), default_settings());
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
  // Comparing the whole listing also shows that the sweep left no kept copy and did not touch the
  // real file.
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, SaveErrors) {
  test::TempHome home;
  // A file where the folder should be.
  test::write_file(home.root() / ".config" / "Lumivane", "x");
  Status saved = save_settings(default_settings());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("create_dir_all: ", 0), 0u) << saved.error();

  // With both variables unset there is no base for the settings path. Saving returns the error,
  // while loading still gives a usable record and prints the reason.
  home.setenv("HOME", std::nullopt);
  home.setenv("XDG_CONFIG_HOME", std::nullopt);
  saved = save_settings(default_settings());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("config_dir: ", 0), 0u);
  Console c;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_EQ(c.err.str().rfind("[settings] settings_file_path: config_dir: ", 0), 0u);
}

TEST(SettingsFile, FailedWriteLeavesTheOldFileWhole) {
  test::TempHome home;
  Settings first = default_settings();
  first.language = "en";
  ASSERT_TRUE(save_settings(first).ok());
  const std::string before = test::read_file(settings_file_path());

  // The disk fills up half way through the new content.
  int calls = 0;
  StoreFaults full_disk;
  // The first call stores half the data and reports a short write, which is legal, so the saver
  // has to call again for the rest. That second call fails with ENOSPC.
  full_disk.write = [&](int fd, const void* data, std::size_t size) -> long {
    if (++calls > 1) {
      errno = ENOSPC;
      return -1;
    }
    return static_cast<long>(::write(fd, data, size / 2));
  };
  Settings second = first;
  second.language = std::string(5000, 'k');
  Status saved = save_settings(second, full_disk);
  ASSERT_FALSE(saved.ok());
  // The errno of the failed write must survive the clean-up that follows it, or the message would
  // name another error.
  EXPECT_EQ(saved.error(), std::string("write: ") + std::strerror(ENOSPC));
  EXPECT_EQ(test::read_file(settings_file_path()), before);
  // No temporary file is left behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(settings_file_path().parent_path())) {
    (void)e;
    ++entries;
  }
  // The one entry is settings.json itself.
  EXPECT_EQ(entries, 1);
  ASSERT_TRUE(save_settings(second).ok());
  EXPECT_EQ(test::read_file(settings_file_path()), to_indented_json(second));
}

TEST(SettingsFile, ConcurrentSavesNeverInterleave) {
  test::TempHome home;
  std::vector<std::thread> threads;
  std::vector<Settings> records;
  for (int i = 0; i < 8; ++i) {
    Settings s = default_settings();
    // Letter and length both identify the record, from 20000 times 'a' to 27000 times 'h', so a
    // file mixed from two saves would equal none of them.
    s.language = std::string(20000 + i * 1000, static_cast<char>('a' + i));
    records.push_back(s);
  }
  // Each write lingers a little, so unserialised saves would overlap in it.
  std::atomic<int> writing{0}, most{0};
  StoreFaults lingering;
  lingering.write = [&](int fd, const void* data, std::size_t size) {
    int now = ++writing;
    // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`, so
    // the condition is tested again against the latest value: with `most` at 1 and `now` at 2, it
    // retries until 2 or more is stored.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    long n = static_cast<long>(::write(fd, data, size));
    --writing;
    return n;
  };
  // The records are complete before the first thread starts and are only read from then on. The
  // index is captured by value because the loop goes on changing it.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(save_settings(records[i], lingering).ok());
    });
  for (auto& t : threads) t.join();
  // Exactly 1 also proves that the hook ran; had it been bypassed, the count would still be 0.
  EXPECT_EQ(most.load(), 1) << "two saves wrote at once";
  std::string content = test::read_file(settings_file_path());
  // Decoded directly, because load_settings resets a language it does not know and these made-up
  // ones would be lost.
  auto back = decode_settings_json(content);
  ASSERT_TRUE(back) << back.error();
  bool one_of = false;
  // Which thread saves last is not fixed, so a match with any one record is enough.
  for (auto& r : records) one_of |= *back == r;
  EXPECT_TRUE(one_of);
}

}  // namespace
}  // namespace lv::settings
