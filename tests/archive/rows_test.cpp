/*
 * Checks the reading side of the archive: the JSON listing from recent_captures, the single-entry
 * lookups, the FileProbe that tells whether files exist, and the full-text index. Tests insert
 * rows with add_row, distort them through SQL or by removing files, and compare what the readers
 * return. The listing joins both sources, since file_missing comes from the disk while the other
 * keys come from the row. Deleted entries must stay invisible to the listing and the lookups, and
 * a single bad row must not cost the others.
 */
#include <nlohmann/json.hpp>
#include <set>

#include "archive/library_ops.h"
#include "archive/rows.h"
#include "fixture.h"

namespace lv::archive::test {
namespace {

class RowsTest : public LibraryTest {};

// path_exists is the reference here. The paths include a live and a dangling link, a folder
// reached through a link, a path that runs through a regular file, a relative path, the root and a
// trailing slash, where a lookup relative to an open folder could easily differ from stat().
TEST_F(RowsTest, FileProbeAnswersAsStatDoes) {
  fs::path d = home.root() / "probe";
  lv::test::write_file(d / "a" / "file.png", "x");
  lv::test::write_file(d / "b" / "other.png", "x");
  fs::create_symlink(d / "a" / "file.png", d / "a" / "link.png");
  fs::create_symlink(d / "a" / "gone.png", d / "a" / "dangling.png");
  fs::create_directory_symlink(d / "a", d / "linked-dir");
  FileProbe probe;
  for (int round = 0; round < 2; ++round) {  // the second round answers from open folders
    for (const fs::path& p : {d / "a" / "file.png", d / "a" / "missing.png", d / "b" / "other.png",
                              d / "nofolder" / "x.png", d / "a" / "link.png", d / "a" / "dangling.png",
                              d / "linked-dir" / "file.png", d / "a" / "file.png" / "sub", fs::path("relative.png"),
                              fs::path("/"), d / "a" / ""})
      EXPECT_EQ(probe.exists(p.string()), path_exists(p.string())) << p << " round " << round;
  }
  fs::remove(d / "a" / "file.png");
  EXPECT_FALSE(probe.exists((d / "a" / "file.png").string()));  // no answer is kept, only the folder
}

// exists_all must return one answer per path in the order of the input, whichever way it looks a
// folder up.
TEST_F(RowsTest, FileProbeAnswersManyPathsAsStatDoes) {
  // Folders asked about often are read rather than looked up path by path: one is far larger
  // than what is asked of it, one holds links of every kind. Every answer is what stat() gives.
  fs::path d = home.root() / "many";
  std::vector<fs::path> asked;
  for (int i = 0; i < 40; ++i) {
    lv::test::write_file(d / "full" / (std::to_string(i) + ".png"), "x");
    // Even numbers name files that exist and odd ones names that were never written, so half of
    // the 40 answers are false.
    asked.push_back(d / "full" / (std::to_string(i) + (i % 2 ? "-gone.png" : ".png")));
  }
  for (int i = 0; i < 2000; ++i) lv::test::write_file(d / "big" / (std::to_string(i) + ".png"), "x");
  // Asks for 0, 50, 100 and so on up to 1950, which is 40 names in a folder of 2000.
  for (int i = 0; i < 40; ++i) asked.push_back(d / "big" / (std::to_string(i * 50) + ".png"));
  fs::create_directories(d / "links");
  for (int i = 0; i < 30; ++i) {
    // The links take turns: l0 leads to a file, l1 to nothing and l2 to a folder. A folder listing
    // shows the name of each, but l1 has to be answered as missing because stat() follows the
    // link.
    fs::path target = i % 3 == 0 ? d / "full" / "0.png" : (i % 3 == 1 ? d / "full" / "1-gone.png" : d / "full");
    fs::create_symlink(target, d / "links" / ("l" + std::to_string(i)));
    asked.push_back(d / "links" / ("l" + std::to_string(i)));
  }
  for (int i = 0; i < 20; ++i) asked.push_back(d / "nofolder" / (std::to_string(i) + ".png"));
  asked.insert(asked.end(), {d / "full" / "0.png" / "sub", fs::path("relative.png"), fs::path("/"), d / "full" / ""});
  std::vector<std::string> texts;
  for (const auto& p : asked) texts.push_back(p.string());
  FileProbe probe;
  std::vector<bool> found = probe.exists_all(texts);
  // Stops the test on a length mismatch, before the loop reads found by index.
  ASSERT_EQ(found.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(found[i], path_exists(texts[i])) << texts[i];
}

// The newest entry is listed first, so r39 and r38 open the text and r2, r1 and r0 close it.
// Parsing the whole result as JSON would fail if an edit for a missing file shifted or damaged a
// neighbouring row.
TEST_F(RowsTest, ListedFilesAreMarkedMissingRowByRow) {
  // Enough rows in one folder that it is read whole; files gone in runs and alone, first and
  // last included, so the text is closed up around every "true".
  std::set<int> gone = {0, 1, 2, 7, 20, 21, 33, 38, 39};
  for (int i = 0; i < 40; ++i) {
    std::string path = add_row("r" + std::to_string(i), 1000 + i, 1);
    if (gone.count(i)) fs::remove(path);
  }
  // Quotes that need escaping and ids of one or two digits make the rows differ in content and
  // length, so offsets cannot be right by accident.
  exec("UPDATE captures SET source_title = 'a \"t\" ' || id");
  auto r = recent_captures(200);
  ASSERT_TRUE(r) << r.error();
  auto rows = nlohmann::json::parse(*r);
  ASSERT_EQ(rows.size(), 40u);
  for (const auto& row : rows) {
    // The listing order differs from the insertion order, so the number is taken back from the
    // uuid: "r12" gives 12.
    int i = std::stoi(row["uuid"].get<std::string>().substr(1));
    EXPECT_EQ(row["file_missing"].get<bool>(), gone.count(i) == 1) << i;
    EXPECT_EQ(row["file_size"], 1) << i;
  }
}

TEST_F(RowsTest, LimitIsClampedToOneThroughTwoHundred) {
  // Five rows more than the upper limit, so that a missing clamp would show as 201 or 205 rows.
  for (int i = 0; i < 205; ++i) add_row("u" + std::to_string(i), i, 1);
  struct {
    std::uint32_t limit;
    std::size_t rows;
  } cases[] = {{0, 1}, {1, 1}, {200, 200}, {201, 200}, {4294967295u, 200}};
  for (auto& c : cases) {
    auto r = recent_captures(c.limit);
    ASSERT_TRUE(r) << r.error();
    std::size_t n = 0;
    // Counts rows by their quoted key, which occurs once per row; no text value here contains it.
    for (std::size_t p = r->find("\"uuid\""); p != std::string::npos; p = r->find("\"uuid\"", p + 1)) ++n;
    EXPECT_EQ(n, c.rows) << c.limit;
  }
  // Newest first.
  auto one = recent_captures(1);
  EXPECT_EQ(one->rfind("[{\"uuid\":\"u204\"", 0), 0u) << *one;
}

TEST_F(RowsTest, EmptyOrAllDeletedLibraryListsNothing) {
  EXPECT_EQ(*recent_captures(20), "[]");
  add_row("a", 1, 1);
  // A pin does not keep a deleted entry in the listing.
  exec("UPDATE captures SET deleted_at = 5, pinned = 1");
  EXPECT_EQ(*recent_captures(20), "[]");
}

// Compares the raw text and not parsed JSON, so the order of the keys, the spelling of null and
// the escaping are all part of what is fixed here.
TEST_F(RowsTest, RowIsWrittenWithEveryKeyInOrder) {
  std::string path = add_row("a", 1700000000000, 3);
  // Any value other than 0 in has_audio reads as true, hence the 2. The title brings a quote and a
  // real line break, which must come out escaped.
  exec("UPDATE captures SET source_title = '보고서 \"초안\"\n2', has_audio = 2, duration_ms = NULL");
  auto r = recent_captures(5);
  ASSERT_TRUE(r);
  std::string expected =
      "[{\"uuid\":\"a\",\"media_type\":\"image\",\"created_at\":1700000000000,"
      "\"archive_path\":" +
      json_string(path) +
      ",\"thumb_path\":null,"
      "\"export_path\":null,\"width\":10,\"height\":10,\"capture_kind\":null,"
      "\"source_app\":null,\"source_title\":\"보고서 \\\"초안\\\"\\n2\","
      "\"duration_ms\":null,\"has_audio\":true,\"pinned\":false,\"memo\":null,"
      "\"file_size\":3,\"file_missing\":false}]";
  EXPECT_EQ(*r, expected);
}

TEST_F(RowsTest, HasAudioAndMissingFileFollowTheData) {
  std::string path = add_row("a", 1, 3);
  exec("UPDATE captures SET has_audio = 0");
  EXPECT_NE(recent_captures(1)->find("\"has_audio\":false"), std::string::npos);
  fs::remove(path);
  EXPECT_NE(recent_captures(1)->find("\"file_missing\":true"), std::string::npos);
  fs::create_directories(path);  // a folder counts as present
  EXPECT_NE(recent_captures(1)->find("\"file_missing\":false"), std::string::npos);
}

TEST_F(RowsTest, MalformedRowIsSkippedAndLoggedTheRestListed) {
  // One row per column kind gone wrong; the good row stays listed and counted.
  add_row("good", 1, 3);
  add_row("blob", 2, 3);
  add_row("wide", 3, 3);
  // SQLite keeps the type of a value that it cannot convert to the column's type, so a blob and a
  // text can sit in columns meant for text and numbers.
  exec("UPDATE captures SET archive_path = CAST(archive_path AS BLOB) WHERE uuid = 'blob'");
  exec("UPDATE captures SET width = 'wide' WHERE uuid = 'wide'");
  LogCapture log;
  auto r = recent_captures(5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("\"uuid\":\"good\""), std::string::npos) << *r;
  EXPECT_EQ(r->find("\"uuid\":\"blob\""), std::string::npos) << *r;
  EXPECT_EQ(r->find("\"uuid\":\"wide\""), std::string::npos) << *r;
  auto lines = log.lines();
  auto skipped = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("warning|[archive] 읽을 수 없는 행 건너뜀: Invalid column type ", 0) == 0;
  });
  EXPECT_EQ(skipped, 2) << ::testing::PrintToString(lines);
  auto usage = archive_usage();
  ASSERT_TRUE(usage) << usage.error();
  // The usage report does not read the width, so the row that the listing skipped for it still
  // counts. The row with the blob path is left out of both.
  EXPECT_NE(usage->find("\"count\":2}"), std::string::npos) << *usage;  // good + wide
}

TEST_F(RowsTest, LatinOneTitleDoesNotBreakTheListing) {
  add_row("a", 1, 3);
  // The cast keeps the bytes as they are, and the last one is not valid UTF-8 on its own. It must
  // become U+FFFD, since a JSON text has to be valid Unicode.
  exec("UPDATE captures SET source_title = CAST(X'436166E9' AS TEXT)");
  auto r = recent_captures(5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("\"source_title\":\"Caf\xef\xbf\xbd\""), std::string::npos);
}

TEST_F(RowsTest, LookupsSeeOnlyActiveEntries) {
  add_row("a", 1, 3, true, "video");
  exec("UPDATE captures SET duration_ms = 1234");
  auto f = lookup_capture_file("a");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->second, "video");
  EXPECT_EQ(lookup_capture_duration("a"), 1234);
  exec("UPDATE captures SET deleted_at = 9");
  auto g = lookup_capture_file("a");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "not found: Query returned no rows");
  // The duration lookup has no error to give: a deleted entry yields nullopt, as does a missing
  // database.
  EXPECT_EQ(lookup_capture_duration("a"), std::nullopt);
  EXPECT_EQ(lookup_capture_file("zzz").error(), "not found: Query returned no rows");
}

TEST_F(RowsTest, EditorSourceRowReadsImagesOnly) {
  add_row("img", 1, 3);
  add_row("vid", 2, 3, true, "video");
  exec("UPDATE captures SET scale_factor = 2, capture_kind = 'window', source_app = 'code'");
  // The lock is declared before the statement and so released after it, which keeps the connection
  // guarded until the statement is gone.
  auto l = db->lock();
  sql::Statement st(l.conn(), kEditorSourceSql);
  auto r = query_editor_source_row(st, "img");
  EXPECT_EQ(r.scale_factor, 2.0);
  EXPECT_EQ(r.capture_kind, "window");
  // The video is an active row, yet the query finds nothing for it and throws. The reset must
  // happen on this path too, or the reuse below would fail.
  EXPECT_THROW(query_editor_source_row(st, "vid"), sql::SqlError);
  // The statement was reset and can be used again.
  EXPECT_EQ(query_editor_source_row(st, "img").source_app, "code");
}

class RowsWithoutDbTest : public LibraryTest {
 protected:
  RowsWithoutDbTest() { open_db = false; }
};

TEST_F(RowsWithoutDbTest, EveryReadSaysTheDatabaseIsMissing) {
  EXPECT_EQ(recent_captures(5).error(), "ArchiveDb 미초기화");
  EXPECT_EQ(lookup_capture_file("a").error(), "ArchiveDb 미초기화");
  EXPECT_EQ(lookup_capture_duration("a"), std::nullopt);
}

TEST_F(RowsTest, PoisonedLockIsReported) {
  // A poisoned lock gives its own message, distinct from the one for a database that was never
  // opened.
  db->poison_for_test();
  EXPECT_EQ(recent_captures(5).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(lookup_capture_file("a").error(), "poisoned lock: another task failed inside");
}

// The full-text index: substrings of three or more characters in any script; shorter
// texts find nothing through it (the listing falls back to LIKE for them).
TEST_F(RowsTest, TrigramSearchFindsKoreanAndEnglishSubstrings) {
  add_row("ko", 1, 1);
  add_row("en", 2, 1);
  add_row("ocr", 3, 1);
  // One row each for title, app and recognised text, so a hit shows that the column in question
  // feeds the index.
  exec(
      "UPDATE captures SET source_title = '분기별 매출 보고서' WHERE uuid = 'ko';"
      "UPDATE captures SET source_app = 'firefox', source_title = 'Release Notes' WHERE uuid = 'en';"
      "UPDATE captures SET ocr_text = 'Invoice total 42 원화 결제' WHERE uuid = 'ocr';");
  // Joins index hits with the deletion filter, since the index alone also knows deleted entries.
  // The inner quotes make the text one phrase, so "ease no" is looked for with its space and found
  // inside "Release Notes".
  auto count = [&](const std::string& q) {
    return scalar_int(
        "SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL AND id IN "
        "(SELECT rowid FROM captures_fts WHERE captures_fts MATCH '\"" +
        q + "\"')");
  };
  // Case is ignored, as FIREFOX finds firefox. The queries of two characters give 0 although the
  // text is there, because an index of three-character pieces holds nothing that short.
  struct {
    const char* q;
    std::int64_t n;
  // clang-format off
  } cases[] = {{"매출 보", 1}, {"보고서", 1}, {"ease no", 1}, {"FIREFOX", 1},
               {"voice", 1}, {"원화 결", 1}, {"보고", 0}, {"fi", 0}, {"nothing", 0}};
  // clang-format on
  for (auto& c : cases) EXPECT_EQ(count(c.q), c.n) << c.q;
  // Soft deletion leaves the index: the search filters on deleted_at itself.
  exec("UPDATE captures SET deleted_at = 1 WHERE uuid = 'ko'");
  EXPECT_EQ(count("보고서"), 0);
}

}  // namespace
}  // namespace lv::archive::test
