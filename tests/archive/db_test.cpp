/*
 * Covers three things: opening the archive database and bringing its schema up to version 6,
 * choosing the archive's folders, and quoting strings as JSON. The migration tests first put a
 * file into a chosen state through a raw connection, let that connection leave its scope, and then
 * open the same path through open_archive_db_at to compare version and columns. Tests that touch
 * files declare a TempHome before their connections, so the connections are destroyed first when
 * the test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "archive/db.h"
#include "core/paths.h"
#include "fixture.h"
#include "support/temp_home.h"

namespace lv::archive {
namespace {

// Opens the file without running a migration step, so a new file stays at user_version 0 until the
// test changes it. The folder is made first because SQLite creates a missing file but not a
// missing folder.
sql::Connection raw_open(const fs::path& p) {
  fs::create_directories(p.parent_path());
  sqlite3* db = nullptr;
  sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return sql::Connection(db);
}

// Rows come in column order, so an index into the result is the column's position in the table.
// Without a captures table the query yields no rows, and the result is empty rather than an error.
std::vector<std::string> columns(sql::Connection& c) {
  std::vector<std::string> out;
  sql::Statement st(c, "SELECT name FROM pragma_table_info('captures')");
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// Lists objects as "type:name", leaving out SQLite's own and the tables that FTS5 keeps behind
// each full-text table. AND binds tighter than OR, so the last condition lets triggers back in:
// captures_fts_ai matches the excluded 'captures_fts_%' yet is listed. captures_fts itself stays,
// as the pattern needs at least one more character.
std::vector<std::string> schema_objects(sql::Connection& c) {
  std::vector<std::string> out;
  sql::Statement st(c,
                    "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                    "AND name NOT LIKE 'captures_fts_%' AND name NOT LIKE 'captures_path_fts_%' OR type = 'trigger' ORDER BY 1");
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

std::int64_t version(sql::Connection& c) { return *read_schema_version(c); }

TEST(ArchiveDbOpen, FreshFileReachesVersionSixWithEverySchemaObject) {
  lv::test::TempHome home;
  // Must exist before the open, or the step messages would be missed.
  test::LogCapture log;
  auto c = open_archive_db();
  // One line per step, in order: a fresh file starts at 0 and walks through all six steps.
  std::vector<std::string> logged = {
      "info|[archive] DB 스키마 v1 생성", "info|[archive] DB 스키마 v2: memo 컬럼 추가",
      "info|[archive] DB 스키마 v3: FTS5(captures_fts) + 트리거 생성·기존 행 색인",
      "info|[archive] DB 스키마 v4: deleted_by 컬럼 추가(자동 삭제 기록)",
      "info|[archive] DB 스키마 v5: FTS5(captures_path_fts) + 트리거 생성·기존 행 색인",
      "info|[archive] DB 스키마 v6: archive_path 색인 생성"};
  // Compared before the open's result is asserted, so a failed open still shows which steps were
  // logged.
  EXPECT_EQ(log.lines(), logged);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(archive_db_path(), lv::paths::data_home() / "Lumivane" / "DB" / "index.db");
  EXPECT_TRUE(fs::exists(archive_db_path()));
  EXPECT_EQ(version(*c), 6);
  // In the order of the query's ORDER BY on "type:name": indexes, then tables, then triggers.
  std::vector<std::string> expected = {
      "index:idx_captures_app", "index:idx_captures_archive_path", "index:idx_captures_created", "index:idx_captures_pinned",
      "index:idx_captures_type", "table:capture_tags", "table:captures", "table:captures_fts",
      "table:captures_path_fts", "table:tags", "trigger:captures_fts_ad", "trigger:captures_fts_ai",
      "trigger:captures_fts_au", "trigger:captures_path_fts_ad", "trigger:captures_path_fts_ai",
      "trigger:captures_path_fts_au"};
  EXPECT_EQ(schema_objects(*c), expected);
  auto cols = columns(*c);
  // Step 1 gives 21 columns (0 to 20); steps 2 and 4 append one each, making 23. This asserts
  // because the lines below index into the vector.
  ASSERT_EQ(cols.size(), 23u);
  EXPECT_EQ(cols[20], "deleted_at");
  EXPECT_EQ(cols[21], "memo");
  EXPECT_EQ(cols[22], "deleted_by");
  sql::Statement jm(*c, "PRAGMA journal_mode");
  ASSERT_TRUE(jm.step());
  EXPECT_EQ(jm.get_text(0), "wal");
  // SQLite keeps this setting per connection, not in the file, so it has to be turned on at each
  // open.
  sql::Statement fk(*c, "PRAGMA foreign_keys");
  ASSERT_TRUE(fk.step());
  EXPECT_EQ(fk.get_int(0), 1);
}

// Files left at every older version come up to 6 with the same columns as a fresh file,
// and rows that existed before the full-text step become searchable.
TEST(ArchiveDbOpen, EveryOlderVersionMigratesToSix) {
  lv::test::TempHome home;
  std::vector<std::string> fresh_cols;
  {
    auto fresh = open_archive_db_at(home.root() / "fresh.db");
    ASSERT_TRUE(fresh) << fresh.error();
    fresh_cols = columns(*fresh);
  }
  for (int from = 0; from <= 5; ++from) {
    SCOPED_TRACE(from);
    fs::path p = home.root() / ("v" + std::to_string(from) + ".db");
    {
      auto c = raw_open(p);
      // The second argument is the last step to run; 0 runs none and leaves an empty file.
      ASSERT_TRUE(migrate(c, from));
      ASSERT_EQ(version(c), from);
      // At version 0 there is no captures table to insert into.
      if (from >= 1)
        c.exec(
            "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height, "
            "source_title) VALUES ('u1', 'image', 1, '/x.png', 1, 1, 'Quarterly report draft')");
      // A file at 1 to 4 has this path indexed by step 5 from the existing row; a file at 5
      // already has the trigger to do it. Both ways must end in one match.
      if (from >= 1) c.exec("UPDATE captures SET export_path = '/saved/Report.png'");
    }
    auto c = open_archive_db_at(p);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(version(*c), 6);
    EXPECT_EQ(columns(*c), fresh_cols);
    if (from >= 1) {
      sql::Statement st(*c, "SELECT COUNT(*) FROM captures_fts WHERE captures_fts MATCH '\"report\"'");
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.get_int(0), 1);
      // LIKE ignores ASCII case by default, so '%report%' finds "/saved/Report.png".
      sql::Statement path(*c, "SELECT COUNT(*) FROM captures_path_fts WHERE export_path LIKE '%report%'");
      ASSERT_TRUE(path.step());
      EXPECT_EQ(path.get_int(0), 1);
    }
  }
}

// A step whose change was made but whose version write never happened (an older build's
// interrupted migration) runs again harmlessly instead of switching the library off.
TEST(ArchiveDbOpen, StepInterruptedBeforeItsVersionWriteIsRepeatedSafely) {
  lv::test::TempHome home;
  struct Case {
    // The version written back into the file, as if the following step had never recorded its own.
    int version;
    // The change that following step makes, applied by hand beforehand.
    const char* extra;
  } cases[] = {
      {1, "ALTER TABLE captures ADD COLUMN memo TEXT;"},
      {3, "ALTER TABLE captures ADD COLUMN deleted_by TEXT;"},
      {0, ""},  // step 1 done, version still 0
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.version);
    fs::path p = home.root() / ("int" + std::to_string(k.version) + ".db");
    {
      auto c = raw_open(p);
      // For version 0 the step already done is step 1 itself, so it is run here and the version is
      // then set back to 0.
      ASSERT_TRUE(migrate(c, k.version == 0 ? 1 : k.version));
      if (*k.extra) c.exec(k.extra);
      c.exec("PRAGMA user_version=" + std::to_string(k.version));
    }
    auto c = open_archive_db_at(p);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(version(*c), 6);
    // SQLite refuses to add a column twice, so a repeated step has to notice the existing one; the
    // count stays at 23.
    EXPECT_EQ(columns(*c).size(), 23u);
  }
}

TEST(ArchiveDbOpen, FailedStepNamesItselfAndKeepsTheVersion) {
  lv::test::TempHome home;
  fs::path p = home.root() / "broken.db";
  {
    auto c = raw_open(p);
    c.exec("PRAGMA user_version=1");  // claims v1 but has no captures table
  }
  auto c = open_archive_db_at(p);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "schema v2 memo: no such table: captures");
  // The failed open gave no connection, so the file is read again through a raw one.
  auto raw = raw_open(p);
  EXPECT_EQ(version(raw), 1);
}

TEST(ArchiveDbOpen, NewerVersionIsUsedUnchanged) {
  lv::test::TempHome home;
  fs::path p = home.root() / "v7.db";
  {
    auto c = raw_open(p);
    c.exec("CREATE TABLE other(x); PRAGMA user_version=7;");
  }
  auto c = open_archive_db_at(p);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(version(*c), 7);
  // A missing captures table shows that no step ran on the file.
  sql::Statement st(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'captures'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int(0), 0);
}

// A filing's look-up of the row that names its file reads the index, not the table, and a
// file at the new version is still one the build before can open and file into.
TEST(ArchiveDbOpen, TheRowOfAFileIsFoundThroughAnIndexThatOlderBuildsCanLiveWith) {
  lv::test::TempHome home;
  fs::path p = home.root() / "v6.db";
  {
    auto c = open_archive_db_at(p);
    ASSERT_TRUE(c) << c.error();
    for (const char* q : {"SELECT uuid FROM captures WHERE archive_path = ?1", "SELECT 1 FROM captures WHERE archive_path = ?1"}) {
      sql::Statement plan(*c, std::string("EXPLAIN QUERY PLAN ") + q);
      plan.bind(1, std::string("/x.png"));
      // Collects the fourth column of each plan row, which holds the readable description.
      std::string steps;
      while (plan.step()) steps += plan.get_text(3) + "; ";
      // The text starts at "INDEX" so that it fits both "USING INDEX" and "USING COVERING INDEX";
      // a query that needs nothing but the indexed column may get the latter.
      EXPECT_NE(steps.find("INDEX idx_captures_archive_path (archive_path=?)"), std::string::npos) << q << ": " << steps;
      EXPECT_EQ(steps.find("SCAN"), std::string::npos) << q << ": " << steps;
    }
  }
  // The build before ran its steps up to 5 only: it changes nothing, and its insert keeps
  // the index in step.
  auto older = raw_open(p);
  ASSERT_TRUE(migrate(older, 5));
  EXPECT_EQ(version(older), 6);
  older.exec(
      "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height) "
      "VALUES ('u1', 'image', 1, '/x.png', 1, 1)");
  sql::Statement check(older, "PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.get_text(0), "ok");
  // INDEXED BY makes the statement fail if that index cannot be used, so a found row did come
  // through it.
  sql::Statement found(older, "SELECT uuid FROM captures INDEXED BY idx_captures_archive_path WHERE archive_path = '/x.png'");
  ASSERT_TRUE(found.step());
  EXPECT_EQ(found.get_text(0), "u1");
}

TEST(ArchiveDbOpen, UriLikeNameIsAPlainFile) {
  lv::test::TempHome home;
  fs::path dir = home.root() / "d";
  fs::create_directories(dir);
  // Were the part after "?" taken as URI parameters, mode=memory would give a database in memory
  // and no file of this name on disk.
  fs::path p = dir / "file:x.db?mode=memory";
  auto c = open_archive_db_at(p);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(fs::exists(p));
}

TEST(ArchiveDbOpen, DatabaseFolderThatCannotBeMadeIsReported) {
  lv::test::TempHome home;
  lv::test::write_file(home.root() / "blocker", "x");
  // A folder cannot be created beneath "blocker", which is a regular file.
  auto c = open_archive_db_at(home.root() / "blocker" / "DB" / "index.db");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().rfind("db dir: ", 0), 0u) << c.error();
}

TEST(ArchiveDbOpen, DeletingARowCascadesToTagsAndFullText) {
  lv::test::TempHome home;
  auto c = open_archive_db();
  ASSERT_TRUE(c);
  auto& db = *c;
  // Both tables are new, so the capture and the tag each get id 1, which the (1, 1) link relies
  // on. The link row goes through the foreign key, the full-text entry through the delete trigger.
  db.exec(
      "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height, source_title) "
      "VALUES ('a', 'image', 1, '/a', 1, 1, '회의록 초안 정리');"
      "INSERT INTO tags (name) VALUES ('t');"
      "INSERT INTO capture_tags VALUES (1, 1);"
      "DELETE FROM captures WHERE uuid = 'a';");
  sql::Statement t(db, "SELECT COUNT(*) FROM capture_tags");
  ASSERT_TRUE(t.step());
  EXPECT_EQ(t.get_int(0), 0);
  sql::Statement f(db, "SELECT COUNT(*) FROM captures_fts WHERE captures_fts MATCH '\"회의록\"'");
  ASSERT_TRUE(f.step());
  EXPECT_EQ(f.get_int(0), 0);
}

TEST(ArchiveFolders, RootFollowsPicturesAndFallsBack) {
  lv::test::TempHome home;
  EXPECT_EQ(output::library_root(), home.root() / "Pictures" / "Lumivane");
  EXPECT_EQ(thumbnails_dir(), lv::paths::data_home() / "Lumivane" / "Thumbnails");
  // A Pictures folder whose path is not UTF-8 counts as undeterminable.
  lv::test::write_file(home.root() / ".config" / "user-dirs.dirs",
                       "XDG_PICTURES_DIR=\"$HOME/Bilder\xff\"\n");
  // The same call now answers differently within one process, so the setting is read again and not
  // remembered from the first call.
  EXPECT_EQ(output::library_root(), lv::paths::data_home() / "Lumivane" / "Archive");
}

TEST(ArchiveFolders, NoDataHomeUsesAPrivateFolderNotASharedOne) {
  lv::test::TempHome home;
  home.setenv("HOME", std::nullopt);
  home.setenv("XDG_DATA_HOME", std::nullopt);
  home.setenv("TMPDIR", home.root().string());
  fs::path p = archive_db_path();
  // Three steps up from the file: DB, Lumivane, then the root that holds them.
  EXPECT_EQ(p.parent_path().parent_path().parent_path(), lv::paths::private_temp_root());
  auto st = fs::status(lv::paths::private_temp_root());
  // The mask keeps the nine permission bits, which must equal 0700.
  EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(ArchiveFolders, MonthFolderUsesLocalTime) {
  lv::test::TempHome home;
  // POSIX writes the offset with the opposite sign: "KST-9" is nine hours ahead of UTC.
  home.setenv("TZ", "KST-9");
  tzset();
  // 2026-01-31 23:59:59 in UTC+9 is 14:59:59 UTC the same day; 2026-02-01 00:00:00 local
  // is still January 31 in UTC.
  std::int64_t last_second = 1769871599000;  // 2026-01-31T14:59:59Z
  EXPECT_EQ(archive_month_dir("image", last_second).filename(), "2026-01");
  // The argument is in milliseconds, so adding 1000 reaches local midnight and the next month.
  EXPECT_EQ(archive_month_dir("image", last_second + 1000).filename(), "2026-02");
  EXPECT_EQ(archive_month_dir("gif", 0).parent_path().filename(), "GIFs");
  EXPECT_EQ(archive_month_dir("video", 0).parent_path().filename(), "Videos");
  // A kind that is not known falls back to the image folder.
  EXPECT_EQ(archive_month_dir("other", 0).parent_path().filename(), "Images");
  home.setenv("TZ", std::nullopt);
  // The C library keeps the zone it last read, so later tests would stay in UTC+9 without this
  // call.
  tzset();
}

TEST(ArchiveJson, StringsEscapeOnlyWhatJsonNeeds) {
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(json_string("\b\t\n\f\r\x01\x1f"), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\"");
  EXPECT_EQ(json_string("보관함"), "\"보관함\"");
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(json_string("Caf\xe9"), "\"Caf\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace lv::archive
