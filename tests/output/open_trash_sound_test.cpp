/*
 * Checks how opening, revealing, trashing and sound playing turn platform results into the texts
 * and log lines that callers see. The platform side is a fake that records its calls and returns a
 * failure set by the test, so each test can check both the answer and whether the platform was
 * reached at all. Files live in a temporary home, made anew for each test that touches the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "output/allowed_paths.h"
#include "output/open_reveal.h"
#include "output/trash.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_sound.h"
#include "platform/fake/fake_trash.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace lv;
using platform::OpenError;
using platform::TrashError;

// NotFound and NoHandler become the fixed codes 2 and 31 and lose their message: "gone" does not
// appear in the text. The other kinds use code 0 and append the message, as in "ShellExecuteW
// failed (0): boom".
TEST(OpenErrors, MapToTheirCodes) {
  struct Case {
    OpenError e;
    std::string text;
  };
  const Case cases[] = {
      {{OpenError::Kind::NotFound, "gone"}, "ShellExecuteW failed (2)"},
      {{OpenError::Kind::NoHandler, "none"}, "ShellExecuteW failed (31)"},
      {{OpenError::Kind::Refused, "refusing to open an executable file"},
       "ShellExecuteW failed (0): refusing to open an executable file"},
      {{OpenError::Kind::Other, "boom"}, "ShellExecuteW failed (0): boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(output::open_error_text(c.e), c.text);
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    op = std::make_shared<platform::fake::FakeOpener>();
  }
  test::TempHome home;
  std::shared_ptr<platform::fake::FakeOpener> op;
};

TEST_F(OpenTest, OpenFileChecksExistenceFirst) {
  EXPECT_EQ(output::open_file(*op, (home.root() / "missing.png").string()).error(), "file_not_found");
  // A relative path gets the same answer as a missing file, and the empty opened list shows that
  // neither was handed to the opener.
  EXPECT_EQ(output::open_file(*op, "relative.png").error(), "file_not_found");
  EXPECT_TRUE(op->opened.empty());

  test::write_file(home.root() / "a.png", "x");
  EXPECT_TRUE(output::open_file(*op, (home.root() / "a.png").string()).ok());
  EXPECT_TRUE(output::open_file(*op, home.root().string()).ok());  // folders open too
  EXPECT_EQ(op->opened.size(), 2u);
  // With the file present, the failure now comes from the opener itself and is reported through
  // its numeric code.
  op->open_result = OpenError{OpenError::Kind::NoHandler, "no application"};
  EXPECT_EQ(output::open_file(*op, (home.root() / "a.png").string()).error(), "ShellExecuteW failed (31)");
}

TEST_F(OpenTest, PathsWithANulAreRefusedBeforeAnyCheck) {
  test::write_file(home.root() / "a.png", "x");
  // Cut at the NUL this would name an existing file: the check must not see another path.
  const std::string cut = home.root().string() + std::string("\0/evil", 6);
  // The lengths 6 and 9 are given because a string built from a plain literal would stop at the
  // leading NUL and lose the part under test.
  const std::string file = (home.root() / "a.png").string() + std::string("\0.desktop", 9);
  for (const std::string& p : {cut, file}) {
    EXPECT_EQ(output::open_file(*op, p).error(), "path contains a NUL character");
    EXPECT_EQ(output::open_folder(*op, p).error(), "path contains a NUL character");
  }
  EXPECT_TRUE(op->opened.empty());
  EXPECT_TRUE(op->revealed.empty());
}

TEST_F(OpenTest, OpenFolderRevealsOrFallsBackToTheParent) {
  test::write_file(home.root() / "d" / "a.png", "x");
  const std::string file = (home.root() / "d" / "a.png").string();
  EXPECT_TRUE(output::open_folder(*op, file).ok());
  // When the reveal succeeds, the path itself is passed on and no folder is opened besides.
  EXPECT_EQ(op->revealed, std::vector<std::string>{file});
  EXPECT_TRUE(op->opened.empty());

  // The file manager cannot select it: the parent folder opens instead.
  op->reveal_result = "org.freedesktop.DBus.Error.ServiceUnknown (2)";
  EXPECT_TRUE(output::open_folder(*op, file).ok());
  EXPECT_EQ(op->opened, std::vector<std::string>{(home.root() / "d").string()});

  // A missing path is not revealed at all; its parent opens.
  op->opened.clear();
  const std::string missing = (home.root() / "d" / "gone.png").string();
  EXPECT_TRUE(output::open_folder(*op, missing).ok());
  // Two reveals in total: the successful one and the one that failed. The missing path added none.
  EXPECT_EQ(op->revealed.size(), 2u);
  EXPECT_EQ(op->opened, std::vector<std::string>{(home.root() / "d").string()});

  // Only a failing fallback reaches the page.
  op->open_result = OpenError{OpenError::Kind::NotFound, "No such file or directory"};
  // The folder "nope" does not exist either, so the fallback fails too. The opener's message comes
  // back as it is, without the numeric code that open_file would give.
  EXPECT_EQ(output::open_folder(*op, (home.root() / "nope" / "x.png").string()).error(),
            "No such file or directory");
  // open_result still holds the failure at this point, yet a relative path is answered with
  // success.
  EXPECT_TRUE(output::open_folder(*op, "relative/x.png").ok());
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = std::make_shared<platform::fake::FakeTrash>(home.root() / "bin");
  }
  test::TempHome home;
  std::shared_ptr<platform::fake::FakeTrash> bin;
};

TEST_F(TrashTest, RecyclePathTexts) {
  const std::string missing = (home.root() / "gone").string();
  // The prefix tells which step failed: SHCreateItemFromParsingName for a path that is not there,
  // PerformOperations for a trash that refused an existing one.
  EXPECT_EQ(output::recycle_path(*bin, missing).error(), "SHCreateItemFromParsingName: No such file or directory");
  test::write_file(home.root() / "a", "x");
  const std::string a = (home.root() / "a").string();
  // Failures are keyed by the full path, so one file can be made to fail while others go through.
  bin->fail[a] = TrashError{TrashError::Kind::NotSupported, "Trashing on system internal mounts is not supported"};
  EXPECT_EQ(output::recycle_path(*bin, a).error(), "PerformOperations: Trashing on system internal mounts is not supported");
  EXPECT_TRUE(fs::exists(a));  // never deleted instead
  bin->fail.clear();
  EXPECT_TRUE(output::recycle_path(*bin, a).ok());
  EXPECT_FALSE(fs::exists(a));
}

TEST_F(TrashTest, RecyclePathsDropsMissingAndSkipsFailures) {
  // Having nothing to do counts as success: an empty list and a list of only missing files both
  // return ok without a call to the trash.
  EXPECT_TRUE(output::recycle_paths(*bin, {}).ok());
  EXPECT_TRUE(output::recycle_paths(*bin, {(home.root() / "x").string(), (home.root() / "y").string()}).ok());
  EXPECT_TRUE(bin->calls.empty());

  std::vector<std::string> files;
  for (const char* n : {"1", "2", "3"}) {
    test::write_file(home.root() / n, n);
    files.push_back((home.root() / n).string());
  }
  // The second of three files fails. The third must still be tried, the overall result stays ok,
  // and the missing fourth is left out of the calls, which list failed attempts as well.
  bin->fail[files[1]] = TrashError{TrashError::Kind::Other, "Permission denied"};
  files.push_back((home.root() / "missing").string());
  EXPECT_TRUE(output::recycle_paths(*bin, files).ok());
  EXPECT_EQ(bin->calls, (std::vector<std::string>{files[0], files[1], files[2]}));
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_TRUE(fs::exists(files[1]));
  EXPECT_FALSE(fs::exists(files[2]));
}

TEST_F(TrashTest, MoveToTrashOnlyInsideTheProgramsFoldersAndByCanonicalPath) {
  const fs::path lib = output::library_root();
  test::write_file(lib / "Images" / "a.png", "x");
  test::write_file(home.root() / "outside.png", "x");
  // The database belongs to the program but lies outside the library root, so it is refused just
  // like a stranger's file.
  test::write_file(paths::db_dir() / "index.db", "db");
  EXPECT_EQ(output::move_to_trash(*bin, (home.root() / "outside.png").string()).error(), "path not allowed");
  EXPECT_EQ(output::move_to_trash(*bin, (paths::db_dir() / "index.db").string()).error(), "path not allowed");
  // A path that does not exist cannot be resolved to its canonical form, so it gets the resolve
  // error rather than "path not allowed".
  EXPECT_EQ(output::move_to_trash(*bin, (lib / "nope.png").string()).error(),
            "path resolve: No such file or directory");
  EXPECT_TRUE(bin->calls.empty());
  EXPECT_TRUE(fs::exists(home.root() / "outside.png"));

  // Only regular files: the library folder itself (or any folder in it) never goes whole.
  for (const fs::path& folder : {lib, lib / "Images", lib / "Images" / ".."})
    EXPECT_EQ(output::move_to_trash(*bin, folder.string()).error(), "path not allowed: not a regular file") << folder;
  EXPECT_EQ(output::move_to_trash(*bin, (lib / "Images" / "a.png").string() + std::string("\0x", 2)).error(),
            "path contains a NUL character");
  EXPECT_TRUE(bin->calls.empty());
  EXPECT_TRUE(fs::exists(lib / "Images" / "a.png"));

  // The detour through ".." is accepted because it resolves to a file inside the library. The
  // trash then receives the resolved path and not the spelling that was passed in.
  EXPECT_TRUE(output::move_to_trash(*bin, (lib / "Images" / ".." / "Images" / "a.png").string()).ok());
  EXPECT_EQ(bin->calls, std::vector<std::string>{(lib / "Images" / "a.png").string()});
}

TEST(Sound, LinesByStageAndTheBoundedWait) {
  auto player = std::make_shared<platform::fake::FakeSound>();
  struct Case {
    platform::SoundError::Stage stage;
    std::string line;
  };
  const Case cases[] = {
      {platform::SoundError::Stage::Output, "[sound] OutputStream: no server\n"},
      {platform::SoundError::Stage::Sink, "[sound] Sink: no server\n"},
      {platform::SoundError::Stage::Open, "[sound] open /x/\xEF\xBF\xBD.mp3: no server\n"},
      {platform::SoundError::Stage::Decode, "[sound] decode: no server\n"},
  };
  for (const auto& c : cases) {
    // The same message is used for each stage, so the lines differ only by the stage's prefix;
    // only the Open line names the file.
    player->result = platform::SoundError{c.stage, "no server"};
    testing::internal::CaptureStderr();
    // The byte 0xFF is not valid UTF-8. The Open line shows it as EF BF BD, the replacement
    // character, so the log stays valid text.
    platform::play_reporting(*player, "/x/\xff.mp3");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  // A default result means success, which must print nothing.
  player->result = {};
  testing::internal::CaptureStderr();
  platform::play_reporting(*player, "/x/ok.mp3");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // play_reporting chooses the wait itself: ten seconds at most, whatever the length of the clip.
  EXPECT_EQ(player->waits.back(), std::chrono::milliseconds(10000));
}
