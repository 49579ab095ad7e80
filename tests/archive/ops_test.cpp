/*
 * Drives the library's commands for deletion, restoring, trashing, pins, memos, export and
 * clipboard copies, plus the usage report, against a real SQL database and files on disk. A
 * typical test inserts a row with add_row, bends it into the wanted state with direct SQL, calls a
 * command, then compares the row, the files and the recorded window events or trash calls.
 * Deletion has two steps whose order matters: delete_capture stamps deleted_at, and
 * finalize_delete then trashes the file of a stamped row. Hooks installed through use_hooks stand
 * in for settings, clipboard and toasts where a test must control or observe them.
 */
#include <sys/stat.h>

#include "archive/library_ops.h"
#include "archive/library_view.h"
#include "archive/rows.h"
#include "archive/trash.h"
#include "core/paths.h"
#include "fixture.h"
#include "support/sounds.h"

namespace lv::archive::test {
namespace {

class OpsTest : public LibraryTest {};

// The flag toggle_pin answers; nullopt when it failed.
std::optional<bool> pin_flag(const std::string& uuid) {
  auto r = toggle_pin(uuid);
  if (!r) return std::nullopt;
  return *r;
}

// Soft deletion works on rows whose deleted_at is still NULL, so a repeated delete answers "not
// found" exactly as an unknown uuid does, and neither raises an event.
TEST_F(OpsTest, SoftDeleteHidesOnceAndRestoreBringsItBack) {
  add_row("a", 1, 1);
  // A marker planted in deleted_by before the deletion shows that delete_capture writes the time
  // stamp and leaves this column as it was.
  exec("UPDATE captures SET deleted_by = 'keep'");
  ASSERT_TRUE(delete_capture("a"));
  std::int64_t first = scalar_int("SELECT deleted_at FROM captures");
  EXPECT_GT(first, 0);
  // An event carries the uuid as a JSON string, quotes included. The list accumulates until it is
  // cleared, so the restore further down makes it two entries long.
  EXPECT_EQ(events(), std::vector<std::string>{"\"a\""});
  EXPECT_EQ(*recent_captures(10), "[]");
  EXPECT_EQ(delete_capture("a").error(), "not found");
  // The refused second delete must not renew the stamp, or the recorded deletion time would move
  // with each repeated request.
  EXPECT_EQ(scalar_int("SELECT deleted_at FROM captures"), first);
  EXPECT_EQ(*scalar_text("SELECT deleted_by FROM captures"), "keep");
  EXPECT_EQ(delete_capture("nope").error(), "not found");
  EXPECT_EQ(events().size(), 1u);
  // Restoring clears the stamp and says so; the entry is listed again with its file, and
  // can be deleted once more.
  ASSERT_TRUE(restore_capture("a"));
  // scalar_int gives -1 for SQL NULL, so this says that the stamp was cleared, not that -1 was
  // stored.
  EXPECT_EQ(scalar_int("SELECT deleted_at FROM captures"), -1);
  EXPECT_EQ(events(), (std::vector<std::string>{"\"a\"", "\"a\""}));
  EXPECT_NE(recent_captures(10)->find("\"uuid\":\"a\""), std::string::npos);
  EXPECT_TRUE(delete_capture("a"));
}

// Who deleted the entry makes no difference: a stamp of 3 set with deleted_by 'auto' blocks
// delete_capture just as a deletion by the user does.
TEST_F(OpsTest, AutoCleanedEntryCannotBeDeletedAgain) {
  add_row("a", 1, 1);
  exec("UPDATE captures SET deleted_at = 3, deleted_by = 'auto'");
  EXPECT_EQ(delete_capture("a").error(), "not found");
}

// finalize_delete acts on a row only once it carries a deletion stamp. An active or unknown uuid
// counts as success with nothing done, so a late or repeated call cannot take away the file of an
// entry that was restored meanwhile.
TEST_F(OpsTest, FinalizeTrashesTheFileAndRemovesTheThumbnail) {
  std::string file = add_row("a", 1, 1);
  lv::test::write_file(thumbnail_path_for("a"), "jpg");
  ASSERT_TRUE(finalize_delete("a"));  // active: nothing happens
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(trash->calls.empty());
  ASSERT_TRUE(finalize_delete("unknown"));

  ASSERT_TRUE(delete_capture("a"));
  // The soft delete has just raised an event. Clearing the list here lets the later emptiness
  // check speak about finalize_delete alone.
  windows->events.clear();
  ASSERT_TRUE(finalize_delete("a"));
  EXPECT_FALSE(fs::exists(file));
  // The capture goes to the trash, where it can be recovered, while the thumbnail is simply
  // removed.
  EXPECT_TRUE(fs::exists(home.root() / "trash-bin" / "a.png"));
  EXPECT_FALSE(fs::exists(thumbnail_path_for("a")));
  // The row outlives its file: finalizing leaves the stamped row in the table.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE deleted_at IS NOT NULL"), 1);
  EXPECT_TRUE(windows->events.empty());
  // A second call finds the file gone and still succeeds.
  ASSERT_TRUE(finalize_delete("a"));
}

// The path in a row is data and may name anything. Here it is the library root itself, which lies
// inside the permitted area, so the check for a regular file is what keeps the whole library out
// of the trash.
TEST_F(OpsTest, FinalizeNeverTrashesAFolderThatARowNames) {
  add_row("a", 1, 1);
  lv::test::write_file(output::library_root() / "Images" / "kept.png", "x");
  exec("UPDATE captures SET archive_path = '" + output::library_root().string() + "', deleted_at = 1");
  EXPECT_EQ(finalize_delete("a").error(), "path not allowed: not a regular file");
  EXPECT_TRUE(fs::is_directory(output::library_root()));
  EXPECT_TRUE(trash->calls.empty());
}

// One unsuitable path does not stop a batch. The folder comes first in the list, so the file
// behind it is trashed only if the loop carries on; the result is still ok, and the skipped path
// shows up in the log alone.
TEST_F(OpsTest, BatchTrashSkipsFoldersAndLogsThem) {
  std::string file = add_row("a", 1, 1);
  lv::test::write_file(output::library_root() / "Images" / "kept.png", "x");
  LogCapture log;
  EXPECT_TRUE(trash_paths({output::library_root(), file}).ok());
  EXPECT_TRUE(fs::exists(output::library_root() / "Images" / "kept.png"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(trash->calls, std::vector<std::string>{file});
  EXPECT_TRUE(log.has("warning|[archive] 휴지통 이동 건너뜀 " + output::library_root().string() +
                      ": path not allowed: not a regular file"));
}

// A failure to trash ends the command before the thumbnail is touched. File and thumbnail both
// stay, so the entry is still whole for a restore or another attempt.
TEST_F(OpsTest, FinalizeReportsAFileThatCouldNotBeTrashed) {
  std::string file = add_row("a", 1, 1);
  lv::test::write_file(thumbnail_path_for("a"), "jpg");
  exec("UPDATE captures SET deleted_at = 1");
  // Failures are planted by path, so the fake trash refuses this file. The platform's message must
  // reach the caller behind the "PerformOperations: " prefix.
  trash->fail[file] = {lv::platform::TrashError::Kind::NotSupported, "Unable to find or create trash directory"};
  auto r = finalize_delete("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PerformOperations: Unable to find or create trash directory");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(thumbnail_path_for("a")));
}

TEST_F(OpsTest, FinalizeOfAMissingFileStillRemovesTheThumbnail) {
  // The false argument inserts the row without creating its file. A file that is already gone is
  // no error, and the thumbnail still has to be cleaned up.
  std::string file = add_row("a", 1, 1, false);
  lv::test::write_file(thumbnail_path_for("a"), "jpg");
  exec("UPDATE captures SET deleted_at = 1");
  ASSERT_TRUE(finalize_delete("a"));
  EXPECT_FALSE(fs::exists(thumbnail_path_for("a")));
}

TEST_F(OpsTest, PinFlipsAndAnswersTheStoredFlag) {
  add_row("a", 1, 1);
  // An optional holding a value is compared with a plain bool here, so nullopt matches neither
  // true nor false and a failed toggle cannot pass as "unpinned".
  EXPECT_EQ(pin_flag("a"), true);
  EXPECT_EQ(pin_flag("a"), false);
  EXPECT_EQ(pin_flag("a"), true);
  EXPECT_EQ(scalar_int("SELECT pinned FROM captures"), 1);
  // An unknown uuid is an error, unlike a deleted one, which exists and merely answers its stored
  // flag.
  EXPECT_EQ(toggle_pin("zzz").error(), "Query returned no rows");
  exec("UPDATE captures SET deleted_at = 1");
  EXPECT_EQ(pin_flag("a"), true);  // unchanged, not rejected
  // Neither the three flips nor the call on the deleted row raised a window event.
  EXPECT_TRUE(events().empty());
}

// Trimming works on whole Unicode characters at both ends and leaves inner spaces and line breaks
// alone. A text with nothing left becomes nullopt, so a blank memo and no memo are stored alike,
// as NULL.
TEST(MemoNormalize, TrimsUnicodeWhiteSpace) {
  struct {
    std::optional<std::string> in, out;
  } cases[] = {
      {"  word  ", "word"},
      {"", std::nullopt},
      {" \t\r\n ", std::nullopt},
      {"\xe3\x80\x80메모\xe3\x80\x80", "메모"},        // U+3000 ideographic space
      {"\xc2\xa0x\xe2\x80\xa8", "x"},                    // U+00A0, U+2028
      {"two\nlines", "two\nlines"},
      {"inner  space", "inner  space"},
      {std::nullopt, std::nullopt},
      {"\xe2\x80\x8b", "\xe2\x80\x8b"},                  // U+200B is not white space
  };
  for (auto& c : cases) EXPECT_EQ(normalize_memo(c.in), c.out) << c.in.value_or("<null>");
}

// Follows one memo through set, replace and clear, and checks the column and the full-text index
// side by side. The index has to drop the old text when the new one goes in, or a search would
// still find the entry by words it no longer contains.
TEST_F(OpsTest, MemoIsSearchableAndOldWordsAreNot) {
  add_row("a", 1, 1);
  ASSERT_TRUE(set_capture_memo("a", std::string("  invoice march  ")));
  EXPECT_EQ(*scalar_text("SELECT memo FROM captures"), "invoice march");
  // The word goes inside double quotes so that FTS5 reads it as one string and not as query
  // syntax.
  auto hits = [&](const char* w) {
    return scalar_int(std::string("SELECT COUNT(*) FROM captures_fts WHERE captures_fts MATCH '\"") + w + "\"'");
  };
  EXPECT_EQ(hits("invoice"), 1);
  ASSERT_TRUE(set_capture_memo("a", std::string("영수증 사진")));
  EXPECT_EQ(hits("invoice"), 0);
  // This word is three characters long, the shortest that a trigram index can match.
  EXPECT_EQ(hits("영수증"), 1);
  ASSERT_TRUE(set_capture_memo("a", std::nullopt));
  EXPECT_EQ(scalar_text("SELECT memo FROM captures"), std::nullopt);
  ASSERT_TRUE(set_capture_memo("zzz", std::string("x")));  // no row: still null
  exec("UPDATE captures SET deleted_at = 1");
  // Setting a memo on a deleted entry succeeds without storing anything, the same quiet treatment
  // an unknown uuid gets.
  ASSERT_TRUE(set_capture_memo("a", std::string("later")));
  EXPECT_EQ(scalar_text("SELECT memo FROM captures"), std::nullopt);
}

TEST_F(OpsTest, ExportPathIsRecordedForActiveEntriesOnly) {
  add_row("abcdefghij", 1, 1);
  update_export("abcdefghij", "/home/u/out.png");
  EXPECT_EQ(*scalar_text("SELECT export_path FROM captures"), "/home/u/out.png");
  EXPECT_EQ(events(), std::vector<std::string>{"\"abcdefghij\""});
  // With no row to update, no event is raised either; the count stays at the one from the
  // successful update.
  update_export("missing", "/x.png");
  EXPECT_EQ(events().size(), 1u);
}

// An entry adds to the usage when it is not deleted and its file is present. The total sums the
// sizes recorded in the rows, which is how a tiny file can stand for 10 GB here.
TEST_F(OpsTest, UsageCountsActiveEntriesWhoseFileExists) {
  struct Hook {
    static Hooks with_threshold(std::optional<std::uint32_t> gb) {
      Hooks h;
      // The lambda copies gb, because it is called after with_threshold has returned. An inner
      // nullopt imitates settings that cannot be read.
      h.read_auto_delete = [gb]() -> std::optional<AutoDeleteSetting> {
        if (!gb) return std::nullopt;
        return AutoDeleteSetting{false, *gb};
      };
      return h;
    }
  };
  EXPECT_EQ(*archive_usage(),
            "{\"total_bytes\":0,\"threshold_bytes\":10000000000,\"over_threshold\":false,\"count\":0}");
  // The last argument is the size recorded in the row. This puts the total exactly on the limit of
  // 10 * 10^9 bytes, which is not yet over it; one byte more, set below, is.
  add_row("big", 1, 1, true, "image", 10'000'000'000LL);
  add_row("null", 2, 1);
  // A NULL size adds 0 bytes but the entry still counts, hence a count of 2 with the total
  // unchanged.
  exec("UPDATE captures SET file_size = NULL WHERE uuid = 'null'");
  add_row("gone", 3, 1, false, "image", 5);
  add_row("del", 4, 1, true, "image", 7);
  exec("UPDATE captures SET deleted_at = 1 WHERE uuid = 'del'");
  EXPECT_EQ(*archive_usage(),
            "{\"total_bytes\":10000000000,\"threshold_bytes\":10000000000,\"over_threshold\":false,\"count\":2}");
  exec("UPDATE captures SET file_size = 10000000001 WHERE uuid = 'big'");
  EXPECT_NE(archive_usage()->find("\"over_threshold\":true"), std::string::npos);
  use_hooks(Hook::with_threshold(0));
  // A threshold of 0 is passed on as it is and not replaced by the default.
  EXPECT_NE(archive_usage()->find("\"threshold_bytes\":0,"), std::string::npos);
  use_hooks(Hook::with_threshold(std::nullopt));  // settings unavailable: 10 GB
  EXPECT_NE(archive_usage()->find("\"threshold_bytes\":10000000000,"), std::string::npos);
}

TEST_F(OpsTest, UsageSumsEveryBatchOfALargeLibrary) {
  // More rows than one read takes, in ids with gaps, their files present, missing, deleted.
  std::string here = add_row("here", 1, 3);
  // Generates i from 1 to 4999: multiples of 5 point to a missing file, and multiples of 7 are
  // deleted, since a CASE without ELSE gives NULL for the rest. That leaves 4999 - 999 - 714 + 142
  // = 3428 countable rows. The present ones share a single real file, which spares creating
  // thousands.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
      "INSERT INTO captures (uuid, media_type, created_at, archive_path, file_size, width, height, deleted_at) "
      "SELECT 'r' || i, 'image', i, CASE WHEN i % 5 = 0 THEN '/nowhere/x.png' ELSE '" +
      here +
      "' END, 3, 10, 10, "
      "CASE WHEN i % 7 = 0 THEN 1 END FROM n");
  // Holes in the id sequence would expose paging that assumes consecutive ids. Two of these four
  // rows were countable, so with the "here" row the expected count is 3427 and the total 3 * 3427
  // = 10281 bytes.
  exec("DELETE FROM captures WHERE uuid IN ('r1999', 'r2000', 'r2001', 'r4000')");
  const std::int64_t expected = scalar_int(
      "SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL AND archive_path <> '/nowhere/x.png'");
  ASSERT_GT(expected, 2000);
  EXPECT_EQ(*archive_usage(), "{\"total_bytes\":" + std::to_string(3 * expected) +
                                  ",\"threshold_bytes\":10000000000,\"over_threshold\":false,\"count\":" +
                                  std::to_string(expected) + "}");
}

class ExportTest : public LibraryTest {
 protected:
  // Writes a file inside the library without inserting a row, so these tests show that export and
  // copy judge a path by where it lies, not by a database entry.
  std::string library_file(const std::string& name, const std::string& data) {
    fs::path p = output::library_root() / "Images" / "2026-01" / name;
    lv::test::write_file(p, data);
    return p.string();
  }
};

TEST_F(ExportTest, CopiesAndReplacesWithoutTouchingTheRow) {
  std::string src = library_file("a.png", "new-bytes");
  fs::path dest = home.root() / "out.png";
  lv::test::write_file(dest, "old");
  ASSERT_TRUE(export_capture_as(src, dest.string()));
  EXPECT_EQ(lv::test::read_file(dest), "new-bytes");
  EXPECT_TRUE(windows->events.empty());
  // No temporary file may stay behind next to the destination once the export is done.
  for (auto& e : fs::directory_iterator(home.root()))
    EXPECT_EQ(e.path().filename().string().find(".lvtmp-"), std::string::npos);
}

TEST_F(ExportTest, RefusesBadSourcesAndDestinations) {
  std::string src = library_file("a.png", "x");
  fs::path outside = home.root() / "elsewhere.png";
  lv::test::write_file(outside, "x");
  // These folders must exist, so that the cases aimed at them are refused by the path rules and
  // not because a parent folder is missing.
  fs::create_directories(lv::paths::db_dir());
  fs::create_directories(lv::paths::webview_data_dir());
  // Each case must fail with an error that starts with the given text. They cover sources outside
  // the library, missing or not regular files, and destinations that are the source itself, also
  // when spelled with "..", or that lie in the program's own folders.
  struct {
    std::string src, dest, error_prefix;
  } cases[] = {
      {outside.string(), (home.root() / "o.png").string(), "path not allowed"},
      {(home.root() / "none.png").string(), (home.root() / "o.png").string(), "path resolve: "},
      {src, src, "path not allowed"},
      {src, (output::library_root() / "Images" / "2026-01" / ".." / "2026-01" / "a.png").string(), "path not allowed"},
      {src, (lv::paths::db_dir() / "index.db").string(), "path not allowed"},
      {src, (lv::paths::webview_data_dir() / "x").string(), "path not allowed"},
      {src, (home.root() / "no-such-dir" / "o.png").string(), "export copy: No such file or directory (os error 2)"},
      {src, "relative.png", "path not allowed"},
      {src, (home.root() / "o.png").string() + std::string("\0x", 2), "path contains a NUL character"},
      {"relative/a.png", (home.root() / "o.png").string(), "path not allowed"},
      {output::library_root().string(), (home.root() / "o.png").string(), "path not allowed: not a regular file"},
  };
  for (auto& c : cases) {
    auto r = export_capture_as(c.src, c.dest);
    ASSERT_FALSE(r) << c.dest;
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.dest << " -> " << r.error();
  }
  // A refused export must leave no trace: it neither creates the missing parent folder nor writes
  // the destination that many of the cases share.
  EXPECT_FALSE(fs::exists(home.root() / "no-such-dir"));
  EXPECT_FALSE(fs::exists(home.root() / "o.png"));
}

TEST_F(ExportTest, NeverOntoTheProgramsOwnFilesOrFolders) {
  std::string src = library_file("a.png", "x");
  // settings.json, the logs, the caches, thumbnails and the library itself.
  const fs::path settings = *lv::paths::app_config_dir() / "settings.json";
  lv::test::write_file(settings, "{}");
  const std::vector<fs::path> own = {
      settings,
      lv::paths::logs_dir() / "Lumivane.log",
      lv::paths::thumbnails_dir() / "t.jpg",
      lv::paths::capture_temp_dir() / "snap.png",
      output::library_root() / "Images" / "2026-01" / "b.png",
      output::library_root() / "c.png",
  };
  for (const auto& d : own) {
    // With the parent in place, a plain copy would succeed, so the refusal can only come from the
    // rule on destinations.
    fs::create_directories(d.parent_path());
    auto r = export_capture_as(src, d.string());
    EXPECT_EQ(r.error(), "path not allowed") << d;
  }
  EXPECT_EQ(lv::test::read_file(settings), "{}");
  // Reached through a link to the settings folder, too.
  fs::create_directory_symlink(settings.parent_path(), home.root() / "cfg-link");
  EXPECT_EQ(export_capture_as(src, (home.root() / "cfg-link" / "settings.json").string()).error(), "path not allowed");
  EXPECT_EQ(lv::test::read_file(settings), "{}");
}

TEST_F(ExportTest, CopyPathCopiesTheCheckedPath) {
  std::vector<std::string> calls;
  Hooks h;
  h.copy_to_clipboard = [&](const std::string& p, bool) -> Status {
    calls.push_back(p);
    return Status::success();
  };
  use_hooks(h);
  std::string file = library_file("v.mp4", "x");
  fs::path dir = fs::path(file).parent_path();
  // The path takes a detour through ".." and back into the same folder. The clipboard must receive
  // the resolved form that was checked, not the text passed in.
  ASSERT_TRUE(copy_capture_path((dir / ".." / dir.filename() / "v.mp4").string()));
  EXPECT_EQ(calls, std::vector<std::string>{file});
  EXPECT_EQ(copy_capture_path(file + std::string("\0x", 2)).error(), "path contains a NUL character");
  EXPECT_EQ(copy_capture_path(output::library_root().string()).error(), "path not allowed: not a regular file");
  EXPECT_EQ(ensure_library_path("Pictures/Lumivane/Images/2026-01/v.mp4").error(), "path not allowed");
  // The refused paths never reached the clipboard hook.
  EXPECT_EQ(calls.size(), 1u);
}

// The extension is compared without regard to case: PNG and JPEG files ask the clipboard hook for
// image formats, while a GIF, a video and a name without extension are copied as files only.
TEST_F(ExportTest, CopyPathChoosesImageFormatsByExtension) {
  std::vector<std::pair<std::string, bool>> calls;
  lv::test::Sounds sounds{t};
  std::vector<std::string> toasts;
  Hooks h;
  h.copy_to_clipboard = [&](const std::string& p, bool image) -> Status {
    calls.emplace_back(fs::path(p).filename().string(), image);
    if (fs::path(p).filename() == "fail.png") return err("OpenClipboard: busy");
    return Status::success();
  };
  h.show_toast = [&](const std::string& kind, const std::string& path) { toasts.push_back(kind + "|" + path); };
  use_hooks(h);
  for (const char* name : {"a.PNG", "b.JPEG", "c.gif", "d.mp4", "e"}) {
    ASSERT_TRUE(copy_capture_path(library_file(name, "x"))) << name;
  }
  std::vector<std::pair<std::string, bool>> expected = {
      {"a.PNG", true}, {"b.JPEG", true}, {"c.gif", false}, {"d.mp4", false}, {"e", false}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(sounds.wait_for(5), 5);
  EXPECT_EQ(toasts.size(), 5u);
  EXPECT_EQ(toasts[0], "copy|");
  auto r = copy_capture_path(library_file("fail.png", "x"));
  EXPECT_EQ(r.error(), "OpenClipboard: busy");
  // The count of sounds stays at 5, so a failed clipboard call plays none; its error text reaches
  // the caller unchanged.
  EXPECT_TRUE(sounds.silent(5));
  fs::path outside = home.root() / "x.png";
  lv::test::write_file(outside, "x");
  EXPECT_EQ(copy_capture_path(outside.string()).error(), "path not allowed");
}

class OpsWithoutDbTest : public LibraryTest {
 protected:
  // A constructor runs before the test framework calls SetUp, so the flag is already in place at
  // that point.
  OpsWithoutDbTest() { open_db = false; }
};

TEST_F(OpsWithoutDbTest, CommandsSayTheDatabaseIsMissing) {
  EXPECT_EQ(delete_capture("a").error(), "ArchiveDb 미초기화");
  EXPECT_EQ(finalize_delete("a").error(), "ArchiveDb 미초기화");
  EXPECT_EQ(toggle_pin("a").error(), "ArchiveDb 미초기화");
  EXPECT_EQ(set_capture_memo("a", std::nullopt).error(), "ArchiveDb 미초기화");
  EXPECT_EQ(archive_usage().error(), "ArchiveDb 미초기화");
  // update_export reports nothing back to its caller, so all that can be checked is that it gets
  // through without a database and raises no event.
  update_export("a", "/x");  // silent
  EXPECT_TRUE(windows->events.empty());
}

TEST_F(OpsTest, PoisonedLockIsReportedByEveryCommand) {
  add_row("a", 1, 1);
  // Marks the lock as if its holder had failed midway. Commands must then return an error instead
  // of working on state that may be half changed.
  db->poison_for_test();
  for (const auto& err : {delete_capture("a").error(), finalize_delete("a").error(), toggle_pin("a").error(),
                          set_capture_memo("a", std::nullopt).error(), archive_usage().error()})
    EXPECT_EQ(err, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace lv::archive::test
