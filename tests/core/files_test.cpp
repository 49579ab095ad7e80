/*
 * Runs the file helpers against real entries below a temporary home: reads that refuse special
 * files, writes that replace a file or decline to, the removal of leftover temporary files, and
 * the checks on who owns a place. Each test builds its own tree and compares exact error texts or
 * errno values, so both are part of what callers may rely on. The last test hands a folder to
 * another user and reaches its end only where chown is allowed.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include "support/wait.h"
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/temp_home.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, RefusesWhatIsNoRegularFileAtOnceAndCapsTheSize) {
  test::TempHome home;
  const fs::path dir = home.root();
  test::write_file(dir / "ok.txt", "hello");
  test::write_file(dir / "big.bin", std::string(2000, 'x'));
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, which never
  // happens here; a plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // /dev/zero has no end, so reading until end of file would not stop. The link to it shows that
  // the kind of file is judged on the target when links are followed.
  fs::create_symlink("/dev/zero", dir / "zero-link");
  fs::create_symlink(dir / "ok.txt", dir / "ok-link");
  fs::create_directories(dir / "folder");
  // The same link appears with follow on and off: followed it gives the text of ok.txt, otherwise
  // the text of ELOOP. The path with a NUL is built with its length of 7, because a plain C string
  // would end at "/tmp".
  struct Case {
    fs::path path;
    bool follow;
    std::string error;  // empty: read
  } cases[] = {
      {dir / "ok.txt", true, ""},
      {dir / "ok-link", true, ""},
      {dir / "ok-link", false, "Too many levels of symbolic links"},
      {dir / "big.bin", true, "file too large"},
      {"/dev/zero", true, "not a regular file"},
      {dir / "zero-link", true, "not a regular file"},
      {dir / "fifo", true, "not a regular file"},  // no writer: must not wait for one
      {dir / "folder", true, "not a regular file"},
      {dir / "missing", true, "No such file or directory"},
      {std::string("/tmp\0/x", 7), true, "path contains a NUL character"},
  };
  for (const auto& c : cases) {
    std::string out;
    files::ReadOptions opt;
    // Lies between the two regular files: "hello" has 5 bytes and passes, big.bin has 2000 and is
    // refused.
    opt.max_bytes = 1000;
    opt.follow_links = c.follow;
    auto t0 = std::chrono::steady_clock::now();
    auto e = files::read_regular_file(c.path, opt, out);
    // Never blocked on the special file: back long before a deadline no honest load nears.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, lv::test::kGenerous) << c.path;
    if (c.error.empty()) {
      EXPECT_TRUE(e.ok()) << c.path << ": " << (e ? "" : e.error().text);
      EXPECT_EQ(out, "hello");
    } else {
      ASSERT_FALSE(e.ok()) << c.path;
      EXPECT_EQ(e.error().text, c.error) << c.path;
      // A refusal must leave the output untouched, also for big.bin, where a first part could have
      // been read before the limit was noticed.
      EXPECT_TRUE(out.empty());
    }
  }
  std::vector<std::uint8_t> head;
  // The head reader cuts where the whole-file reader refuses: big.bin was too large above and
  // gives its first 4 bytes here. It still declines special files.
  EXPECT_TRUE(files::read_regular_head(dir / "big.bin", 4, head).ok());
  EXPECT_EQ(head.size(), 4u);
  EXPECT_EQ(files::read_regular_head(dir / "fifo", 4, head).error().text, "not a regular file");
}

// write_file_atomic returns 0 or an errno value, which is why EEXIST and ENOENT are compared
// directly. Without options an existing file is replaced.
TEST(AtomicWrite, ReplacesOrRefusesAndLeavesNoTemporaryFile) {
  test::TempHome home;
  const fs::path f = home.root() / "a.txt";
  ASSERT_EQ(files::write_file_atomic(f, "one", 3), 0);
  ASSERT_EQ(files::write_file_atomic(f, "two", 3), 0);
  EXPECT_EQ(test::read_file(f), "two");
  files::WriteOptions keep;
  keep.place = files::Place::NoReplace;
  EXPECT_EQ(files::write_file_atomic(f, "three", 5, keep), EEXIST);
  EXPECT_EQ(test::read_file(f), "two");
  // A dangling link is an entry too: never replaced, never followed.
  fs::create_symlink(home.root() / "nowhere", home.root() / "dangling");
  EXPECT_EQ(files::write_file_atomic(home.root() / "dangling", "x", 1, keep), EEXIST);
  // fs::exists follows links, so this looks at the target: a write through the dangling link would
  // have created it.
  EXPECT_FALSE(fs::exists(home.root() / "nowhere"));
  EXPECT_EQ(files::write_file_atomic(home.root() / "b.txt", "new", 3, keep), 0);
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_EQ(files::write_file_atomic(home.root() / "no-dir" / "c.txt", "x", 1), ENOENT);
  std::size_t entries = 0;
  for (auto& e : fs::directory_iterator(home.root())) {
    EXPECT_FALSE(files::is_temp_name(e.path().filename().string())) << e.path();
    ++entries;
  }
  // a.txt, b.txt and the dangling link must be there. Without this bound the loop would also pass
  // on a folder in which it saw nothing.
  EXPECT_GE(entries, 3u);
}

TEST(AtomicWrite, StaleTemporaryFilesAreRemovedAndNothingElse) {
  test::TempHome home;
  const fs::path d = home.root() / "d";
  // The first name comes from temp_path_for, so the test follows the present naming scheme; the
  // others are fixed forms that must stay recognised.
  const std::vector<std::string> stale = {
      files::temp_path_for(d / "Lumivane-20260101-120000.png").filename().string(),
      ".export.png.lvtmp-Ab12Cd",            // the export copy's earlier form
      "settings.json.tmp-0a1b2c3d",          // the settings writer's earlier form
      ".Lumivane-20260101-120000.png.0a1b2c3d.tmp",
      ".0f2c9a6e-1111-4222-8333-944445555666.jpg.tmp",
      ".lumivane.desktop.0f2c9a6e-1111-4222-8333-944445555666.tmp",
  };
  // Near misses: ending in .tmp, or holding .lvtmp- somewhere, is not enough for a file to be
  // removed.
  const std::vector<std::string> kept = {"settings.json", "Lumivane-20260101-120000.png", ".hidden",
                                         "notes.tmp", ".lvtmp-", "x.lvtmp-abc"};
  for (const auto& n : stale) test::write_file(d / n, "partial");
  for (const auto& n : kept) test::write_file(d / n, "keep");
  fs::create_directories(d / ".sub.lvtmp-12345678");  // a folder is never removed
  // The count must equal the number of stale names, so neither the folder nor a kept file may be
  // included in it.
  EXPECT_EQ(files::remove_stale_temps(d), stale.size());
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(d / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(d / n)) << n;
  EXPECT_TRUE(fs::exists(d / ".sub.lvtmp-12345678"));
  EXPECT_EQ(files::remove_stale_temps(home.root() / "missing"), 0u);
}

TEST(OwnPlaces, OnlyRealFoldersAndFilesOfThisUserAreOurs) {
  test::TempHome home;
  const fs::path r = home.root();
  fs::create_directories(r / "dir");
  test::write_file(r / "file", "x");
  fs::create_directory_symlink(r / "dir", r / "dir-link");
  fs::create_symlink(r / "file", r / "file-link");
  // A path that does not exist yet passes both checks, so they can be asked before the place is
  // created. A link is refused even though its target would pass, because the entry itself is
  // examined.
  EXPECT_TRUE(files::check_own_folder(r / "dir").ok());
  EXPECT_TRUE(files::check_own_folder(r / "not-yet").ok());
  EXPECT_EQ(files::check_own_folder(r / "dir-link").error(), (r / "dir-link").string() + " is a symbolic link");
  EXPECT_EQ(files::check_own_folder(r / "file").error(), (r / "file").string() + " is not a folder");
  EXPECT_TRUE(files::check_own_file(r / "file").ok());
  EXPECT_TRUE(files::check_own_file(r / "not-yet").ok());
  EXPECT_EQ(files::check_own_file(r / "file-link").error(), (r / "file-link").string() + " is a symbolic link");
  EXPECT_EQ(files::check_own_file(r / "dir").error(), (r / "dir").string() + " is not a regular file");

  // Another user's folder: temporary-looking files in it are not ours to remove.
  fs::create_directories(r / "theirs");
  test::write_file(r / "theirs" / ".a.png.lvtmp-0a1b2c3d", "theirs");
  // Without the right to chown the test ends here as skipped, but the checks above have already
  // run and a failure among them still counts.
  if (::chown((r / "theirs").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "chown needs root";
  EXPECT_EQ(files::check_own_folder(r / "theirs").error(),
            (r / "theirs").string() + " belongs to another user (uid 65534)");
  // Only the folder changed hands, not the file in it, so it is the owner of the folder that
  // decides.
  EXPECT_EQ(files::remove_stale_temps(r / "theirs"), 0u);
  EXPECT_TRUE(fs::exists(r / "theirs" / ".a.png.lvtmp-0a1b2c3d"));
}

}  // namespace
}  // namespace lv
