/*
 * Exercises the capture library from the query down to the window: listings and searches, summary
 * counts, restoring, copying, previews and the automatic deletion status. Tests insert rows with
 * add_row, adjust columns through direct SQL, then call the library functions themselves or go
 * through invoke with JSON arguments. Results are read back as uuids cut out of the listing's
 * JSON, as recorded events, or from the fixture's windows and trash. The helpers share one
 * database lock with the code under test, so they hold it for a single statement and let go before
 * a listing runs. Window work and the deletions after a window closes run as tasks of their own,
 * so those tests wait before they look.
 */
#include <future>
#include <map>
#include <thread>

#include "archive/commands.h"
#include "archive/library_ops.h"
#include "archive/library_view.h"
#include "archive/rows.h"
#include "commands/dispatch.h"
#include "fixture.h"
#include "support/sounds.h"
#include "support/tasks.h"

namespace lv::archive::test {
namespace {

// The same placeholder stands in five places, so it has to be a numbered one such as ?2: one bind
// then serves the five columns. The result has no parentheses around it, and a caller that adds
// AND conditions must supply them, or the ORs would escape the other filters.
const std::string kLikes(const std::string& n) {
  return "ocr_text LIKE " + n + " OR source_title LIKE " + n + " OR source_app LIKE " + n + " OR memo LIKE " + n +
         " OR export_path LIKE " + n;
}

// Adds listing and column helpers to the bound library fixture. Rows go in through add_row and are
// then shaped with set, so a test states just the column it cares about.
class LibraryViewTest : public BoundLibraryTest {
 protected:
  template <class P>
  static bool wait_for(P pred) {
    return lv::test::eventually(pred);
  }
  // The listed uuids, in order.
  std::vector<std::string> listed(ListQuery q) {
    // A failed listing is recorded as a test failure here and comes back as an empty list. A test
    // that expects no rows therefore still fails on an error.
    auto r = list_captures(q);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (!r) return out;
    const std::string& s = *r;
    // The uuids are found by plain text search, not by a JSON parser. The marker is 8 characters
    // long, so i + 8 is the first character of the value, which runs to the next quote. This holds
    // as long as the test uuids contain no quote themselves.
    for (std::size_t i = s.find("\"uuid\":\""); i != std::string::npos; i = s.find("\"uuid\":\"", i + 1)) {
      std::size_t b = i + 8;
      out.push_back(s.substr(b, s.find('"', b) - b));
    }
    return out;
  }
  // No media filter, pinned or not, from the first row on.
  static ListQuery search(const std::string& text, std::uint32_t limit = 100) {
    return ListQuery{std::nullopt, false, text, 0, limit};
  }
  // A column name cannot be a bound parameter, so it is pasted into the statement and must come
  // from the test's own literals. The value and the uuid are bound and may hold quotes. The lock
  // ends with the function, before the next listing needs it.
  void set(const std::string& uuid, const std::string& column, const std::string& value) {
    auto l = db->lock();
    sql::Statement st(l.conn(), "UPDATE captures SET " + column + " = ?1 WHERE uuid = ?2");
    st.bind(1, value).bind(2, uuid);
    st.run();
  }
};

TEST_F(LibraryViewTest, SearchFindsTitlesMemosTextAndTakesWildcardsInTheLikePart) {
  // The second argument is the creation time. Later rows get higher ones, so the expected lists
  // below run in reverse order of insertion.
  add_row("title", 1, 1);
  set("title", "source_title", "Quarterly \"report\" draft");
  add_row("memo", 2, 1);
  set("memo", "memo", "report on 50% growth");
  add_row("ocr", 3, 1);
  set("ocr", "ocr_text", "the REPORT_final text");
  add_row("both", 4, 1);
  set("both", "source_title", "report");
  set("both", "memo", "report");
  add_row("deleted", 5, 1);
  set("deleted", "memo", "report");
  exec("UPDATE captures SET deleted_at = 9 WHERE uuid = 'deleted'");
  add_row("none", 6, 1);

  // The row \"both\" matches in two columns yet is listed once, \"ocr\" matches in spite of its
  // capitals, and \"deleted\" stays out because of its stamp.
  EXPECT_EQ(listed(search("report")), (std::vector<std::string>{"both", "ocr", "memo", "title"}));
  // The quote is part of the phrase for the full-text part.
  EXPECT_EQ(listed(search("\"report\"")), (std::vector<std::string>{"title"}));
  // % and _ are wildcards of LIKE: "50%g" matches "50% growth", "T_fin" matches "T_final".
  EXPECT_EQ(listed(search("50%g")), (std::vector<std::string>{"memo"}));
  // The underscore of the search stands for one character, here the underscore in REPORT_final.
  EXPECT_EQ(listed(search("rt_f")), (std::vector<std::string>{"ocr"}));
  // The percent sign spans any run of characters: from an R in REPORT to the \"l t\" in \"final
  // text\". The memo row has no l at all and drops out.
  EXPECT_EQ(listed(search("r%l t")), (std::vector<std::string>{"ocr"}));
  EXPECT_TRUE(listed(search("nowhere")).empty());
}

// The indexed search lists exactly the rows of the plain form (a phrase search over the
// indexed columns or any of the five columns LIKE '%text%'), whatever the text holds.
TEST_F(LibraryViewTest, IndexedSearchListsWhatThePlainFormLists) {
  // One value in one column per row, so a hit or a miss points at a single column. The values mix
  // quotes, LIKE wildcards, full-text operators, Korean, accents and SQL text.
  struct Row {
    const char* uuid;
    const char* column;
    const char* value;
  } rows[] = {
      {"title", "source_title", "Quarterly \"report\" draft"},
      {"memo", "memo", "report on 50% growth"},
      {"ocr", "ocr_text", "the REPORT_final text"},
      {"korean", "source_title", "창문 닫기 버튼"},
      {"korean-ocr", "ocr_text", "설정 창문을 여세요"},
      {"saved", "export_path", "/home/u/Pictures/Lumivane-20261215-130000.png"},
      {"saved-upper", "export_path", "/tmp/Report_2026.PNG"},
      {"syntax", "source_title", "NEAR(a b) AND OR NOT * ^ : {col} + - ( ) report*"},
      {"app", "source_app", "code"},
      {"accents", "ocr_text", "École ÉCOLE école"},
      {"kelvin", "memo", "\u212A sign"},
      {"done", "memo", "100%_done"},
      {"quote", "ocr_text", "a\"b c quote"},
      {"sql", "memo", "'; DROP TABLE captures; --"},
      {"gone", "memo", "report gone"},
  };
  // Rising creation times leave no ties, so both forms have exactly one right order and the lists
  // can be compared element by element.
  std::int64_t t = 1;
  for (const auto& r : rows) {
    add_row(r.uuid, t++, 1);
    set(r.uuid, r.column, r.value);
  }
  add_row("empty", t++, 1);
  // This row's memo holds \"report\", so it would turn up if either form forgot the deletion
  // stamp.
  exec("UPDATE captures SET deleted_at = 9 WHERE uuid = 'gone'");
  // No row is both pinned and a gif, so the listing with both filters has nothing to return
  // whatever the text.
  exec("UPDATE captures SET pinned = 1 WHERE uuid IN ('title', 'ocr', 'korean', 'saved', 'done')");
  exec("UPDATE captures SET media_type = 'gif' WHERE uuid IN ('memo', 'saved-upper', 'syntax')");

  // The plain form, run as it stands; none when the database refuses it.
  auto reference = [&](const std::string& text, bool pinned, const char* media) -> std::optional<std::vector<std::string>> {
    // The statement is put together from parts, and numbered parameters keep their meaning
    // whichever parts are left out: ?1 is the phrase, ?2 the LIKE pattern, ?3 the media type.
    std::string sql = "SELECT uuid FROM captures WHERE deleted_at IS NULL";
    if (media) sql += " AND media_type = ?3";
    if (pinned) sql += " AND pinned = 1";
    sql += " AND (";
    std::size_t chars = 0;
    // Counts characters rather than bytes by skipping UTF-8 continuation bytes, whose top two bits
    // are 10. \"창문\" is 6 bytes but counts as 2, so it is searched by LIKE alone; \"창문을\" counts
    // as 3 and gets the phrase search as well.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    if (chars >= 3) sql += "id IN (SELECT rowid FROM captures_fts WHERE captures_fts MATCH ?1) OR ";
    sql += kLikes("?2") + ") ORDER BY created_at DESC";
    std::string phrase = "\"";
    // Inside a full-text phrase a quote is written twice. The text \"report\" with its quotes
    // becomes \"\"\"report\"\"\", and words such as NOT or a trailing * are read as plain text
    // instead of operators.
    for (char c : text) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += '"';
    // Held while the rows are read and given up on return, so the indexed listing that runs next
    // can take it.
    auto l = db->lock();
    try {
      sql::Statement st(l.conn(), sql);
      // The phrase is bound under the same condition that put ?1 into the statement, and the media
      // type likewise. SQLite refuses an index above the highest parameter a statement has, so ?3
      // must not be bound when it is absent.
      if (chars >= 3) st.bind(1, phrase);
      st.bind(2, "%" + text + "%");
      if (media) st.bind(3, std::string(media));
      std::vector<std::string> out;
      while (st.step()) out.push_back(st.get_text(0));
      return out;
    } catch (const sql::SqlError&) {
      // A refusal is kept apart from an empty result: it equals only a refusal by the indexed
      // search, so both forms must reject the same texts.
      return std::nullopt;
    }
  };
  auto indexed = [&](ListQuery q) -> std::optional<std::vector<std::string>> {
    // Asked once beforehand because listed records an error as a test failure, while here an error
    // is a valid answer to compare. A successful query is thus run twice.
    if (!list_captures(q)) return std::nullopt;
    return listed(q);
  };
  // The flag says whether the plain form finds at least one row without filters. It keeps the
  // comparison from passing merely because both sides came back empty.
  struct Case {
    std::string text;
    bool found;
  } cases[] = {
      {"report", true},
      {"REPORT", true},
      {"rep", true},
      {"nowhere", false},
      {"zq", false},
      {"a", true},
      {"창문", true},
      {"창", true},
      {"창문을", true},
      {"닫기 버튼", true},
      {"없는말", false},
      {"50%", true},
      {"50%g", true},
      {"%", true},
      {"_", true},
      {"__", true},
      {"%%%", true},
      {"t_f", true},
      {"r%l t", true},
      {"rep%t", true},
      {"e%_%o", true},
      {"0%_d", true},
      {"100%_done", true},
      {"%_%_%_%", true},
      {"\"report\"", true},
      {"\"", true},
      {"a\"b c", true},
      {"\"\"\"", false},
      {"NEAR(a b)", true},
      {"AND", true},
      {"OR NOT", true},
      {"* ^", true},
      {"{col}", true},
      {"col:", false},
      {"( )", true},
      {"-", true},
      {"report*", true},
      {"re*", false},
      {"^re", false},
      {"NOT", true},
      {"école", true},
      {"ÉCOLE", true},
      {"cole", true},
      {"k sign", true},
      {"K SIGN", true},
      {"lumivane-2026", true},
      {".png", true},
      {"PNG", true},
      {"1215-13", true},
      {"t_202", true},
      {"'; DROP TABLE captures; --", true},
      {"DROP TABLE", true},
      {"' OR 1=1 --", false},
      // A NUL ends the phrase early, which the full-text parser refuses either way.
      {std::string("rep\0ort", 7), false},
      {std::string("\0a", 2), true},
  };
  for (const auto& c : cases) {
    // Each text runs with four filter combinations, since a filter that binds wrongly to the OR
    // chain would show up only when it is combined with a search.
    for (bool pinned : {false, true}) {
      for (const char* media : {static_cast<const char*>(nullptr), "gif"}) {
        SCOPED_TRACE(c.text + (pinned ? " pinned" : "") + (media ? " gif" : ""));
        auto want = reference(c.text, pinned, media);
        EXPECT_EQ(indexed({media ? std::optional<std::string>(media) : std::nullopt, pinned, c.text, 0, 100}), want);
        if (!pinned && !media) {
          // A refused text counts as not found, just like an empty list. The flag is checked
          // without filters only, because a filter may remove the one row that matched.
          EXPECT_EQ(want && !want->empty(), c.found);
        }
      }
    }
  }
  // The library is whole after every text.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures"), 16);
}

// The export path's index follows the column: a path recorded later is found, an old one no
// longer is.
TEST_F(LibraryViewTest, ExportPathsRecordedLaterAreSearched) {
  add_row("u", 1, 1);
  set("u", "export_path", "/old/place/shot.png");
  // The path was written by an UPDATE after the row was inserted, so this covers a change to an
  // existing row and not just an insert.
  EXPECT_EQ(listed(search("old/place")), std::vector<std::string>{"u"});
  set("u", "export_path", "/new/folder/shot.png");
  EXPECT_TRUE(listed(search("old/place")).empty());
  EXPECT_EQ(listed(search("new/folder")), std::vector<std::string>{"u"});
  // The full-text table is queried directly after the delete. A listing could not show an entry
  // left in the index, because the row it belongs to is gone.
  exec("DELETE FROM captures WHERE uuid = 'u'");
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures_path_fts WHERE captures_path_fts MATCH '\"folder\"'"), 0);
}

// What a listing takes as "no filter" and "no search", that every filter and a search hold
// together in one listing, and the bounds of a page.
TEST_F(LibraryViewTest, FilterWordsBlankSearchesAndPageBounds) {
  add_row("plain", 1, 1);
  add_row("gif", 2, 1, true, "gif");
  add_row("pinned", 3, 1);
  add_row("pinned-abc", 4, 1);
  add_row("pinned-gif-abc", 5, 1, true, "gif");
  add_row("korean", 6, 1);
  add_row("letter", 7, 1);
  // The pattern takes in three rows: pinned, pinned-abc and pinned-gif-abc.
  exec("UPDATE captures SET pinned = 1 WHERE uuid LIKE 'pinned%'");
  set("pinned-abc", "memo", "xx abc yy");
  set("pinned-gif-abc", "memo", "xx abc yy");
  set("korean", "source_title", "설정 창문을 여세요");
  set("letter", "ocr_text", "q");
  // Newest first, the exact reverse of the insertions above.
  const std::vector<std::string> every = {"letter", "korean", "pinned-gif-abc", "pinned-abc", "pinned", "gif", "plain"};
  // In the case with every filter and a search, three rows are pinned and two of them hold abc,
  // but just one of those is an image. The gif variant has one match too, and its offset of 1
  // skips it, which gives an empty page.
  struct Case {
    const char* name;
    ListQuery q;
    std::vector<std::string> want;
  } cases[] = {
      {"no filter, no search", {std::nullopt, false, std::nullopt, 0, 50}, every},
      {"all and empty mean no filter", {std::string("all"), false, std::string(""), 0, 50}, every},
      {"empty filter", {std::string(""), false, std::nullopt, 0, 50}, every},
      {"a blank search is none", {std::nullopt, false, std::string(" \t\u3000 "), 0, 50}, every},
      {"ALL is a media type of its own", {std::string("ALL"), false, std::nullopt, 0, 50}, {}},
      {"pinned only", {std::nullopt, true, std::nullopt, 0, 50}, {"pinned-gif-abc", "pinned-abc", "pinned"}},
      {"one character, spaces around it dropped", {std::nullopt, false, std::string(" q "), 0, 50}, {"letter"}},
      {"two syllables inside a word", {std::nullopt, false, std::string("창문"), 0, 50}, {"korean"}},
      {"every filter and a search", {std::string("image"), true, std::string("abc"), 0, 50}, {"pinned-abc"}},
      {"every filter, a search and a page", {std::string("gif"), true, std::string("abc"), 1, 50}, {}},
      {"offset and limit", {std::nullopt, false, std::nullopt, 2, 3}, {"pinned-gif-abc", "pinned-abc", "pinned"}},
      {"limit 0 gives one", {std::nullopt, false, std::nullopt, 0, 0}, {"letter"}},
      {"the largest offset", {std::nullopt, false, std::nullopt, 4294967295u, 50}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.q), c.want) << c.name;
}

TEST_F(LibraryViewTest, APageHoldsAtMostTenThousandRows) {
  // One recursive statement inserts 10001 rows, with i as both the name and the creation time. The
  // newest is therefore r10001 and the oldest r1.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
      "INSERT INTO captures (uuid, media_type, created_at, archive_path, file_size, width, height) "
      "SELECT 'r' || i, 'image', i, '/nowhere/' || i || '.png', 1, 10, 10 FROM n");
  // The request for 20000 is cut to 10000 without an error. Newest first, that leaves out r1
  // alone, so the page ends with r2.
  auto page = listed({std::nullopt, false, std::nullopt, 0, 20000});
  ASSERT_EQ(page.size(), 10000u);
  EXPECT_EQ(page.front(), "r10001");
  EXPECT_EQ(page.back(), "r2");
}

TEST_F(LibraryViewTest, PagingFiltersAndMissingFiles) {
  // The multiples of three, e0, e3, e6 and e9, are gifs and the other eight are images.
  for (int i = 0; i < 12; ++i) add_row("e" + std::to_string(i), 100 + i, 10, true, i % 3 == 0 ? "gif" : "image");
  // The newest row, with no file on disk and a size of 33 that no other row has, so it can be
  // recognised in the JSON below.
  add_row("gone", 200, 33, false);
  exec("UPDATE captures SET pinned = 1 WHERE uuid IN ('e1', 'e4')");
  EXPECT_EQ(listed({std::nullopt, false, std::nullopt, 0, 0}), std::vector<std::string>{"gone"});
  EXPECT_EQ(listed({std::nullopt, false, std::nullopt, 0, 20000}).size(), 13u);
  // An offset equal to the number of rows gives an empty page, not an error.
  EXPECT_TRUE(listed({std::nullopt, false, std::nullopt, 13, 5}).empty());
  // \"gone\" is at position 0 and e11 at 1, so position 11 is e1. Two rows remain, fewer than the
  // limit asks for.
  EXPECT_EQ(listed({std::nullopt, false, std::nullopt, 11, 5}), (std::vector<std::string>{"e1", "e0"}));
  EXPECT_EQ(listed({std::string("gif"), false, std::nullopt, 0, 100}),
            (std::vector<std::string>{"e9", "e6", "e3", "e0"}));
  // Media types are compared with their case, so \"Image\" matches no row.
  EXPECT_TRUE(listed({std::string("Image"), false, std::nullopt, 0, 100}).empty());
  EXPECT_EQ(listed({std::string("image"), true, std::nullopt, 0, 100}), (std::vector<std::string>{"e4", "e1"}));
  // A limit of 1 returns just \"gone\". The listing keeps a row whose file is missing and marks
  // it.
  auto all = list_captures({std::nullopt, false, std::nullopt, 0, 1});
  ASSERT_TRUE(all) << all.error();
  EXPECT_NE(all->find("\"file_size\":33,\"file_missing\":true"), std::string::npos) << *all;
}

// The page of a large library asks for one screen at a time: the source and period filters,
// the clean-up orders and the counts are answered here.
TEST_F(LibraryViewTest, SourcePeriodOrdersAndTheSummaryOfTheWholeLibrary) {
  const char* apps[] = {"xterm", "mousepad", "xterm", "", "mousepad", "xterm"};
  for (int i = 0; i < 6; ++i) {
    std::string u = "s" + std::to_string(i);
    // Sizes run 10, 20, 30, 10, 20, 30, so each size occurs twice and the order by size has ties
    // to settle. Odd rows are gifs.
    add_row(u, 100 + i, 10 * (i % 3 + 1), true, i % 2 ? "gif" : "image");
    // s3 gets no source app, to show what the summary does with such a row.
    if (*apps[i]) set(u, "source_app", apps[i]);
    set(u, "source_title", "note " + std::to_string(i));
  }
  exec("UPDATE captures SET pinned = 1 WHERE uuid IN ('s1', 's2')");
  // Starts from a query without filters and lets the caller change only the fields under test.
  auto q = [](auto&& fill) {
    ListQuery x{std::nullopt, false, std::nullopt, 0, 100};
    fill(x);
    return x;
  };
  EXPECT_EQ(listed(q([](ListQuery& x) { x.source_app = "xterm"; })), (std::vector<std::string>{"s5", "s2", "s0"}));
  // The bound is inclusive: s3 was created at exactly 103 and is listed.
  EXPECT_EQ(listed(q([](ListQuery& x) { x.since = 103; })), (std::vector<std::string>{"s5", "s4", "s3"}));
  EXPECT_EQ(listed(q([](ListQuery& x) { x.order = ListOrder::oldest; x.limit = 2; x.offset = 1; })),
            (std::vector<std::string>{"s1", "s2"}));
  // Largest first; equal sizes in one fixed order, so pages never overlap.
  EXPECT_EQ(listed(q([](ListQuery& x) { x.order = ListOrder::largest; })),
            (std::vector<std::string>{"s5", "s2", "s4", "s1", "s3", "s0"}));
  std::vector<std::string> paged;
  // Pages of four at offsets 0 and 4. The second holds the remaining two rows, and joined they
  // must equal the listing read in one go.
  for (std::uint32_t at = 0; at < 6; at += 4)
    for (auto& u : listed(q([&](ListQuery& x) { x.order = ListOrder::largest; x.offset = at; x.limit = 4; }))) paged.push_back(u);
  EXPECT_EQ(paged, listed(q([](ListQuery& x) { x.order = ListOrder::largest; })));

  // The media filter narrows only \"matched\", to s1, s3 and s5. The total, the pinned count and
  // the sources still describe the whole library. The sources add up to 5 of 6 because s3 has no
  // app.
  auto summary = library_summary(q([](ListQuery& x) { x.media_type = "gif"; }));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary,
            R"({"matched":3,"total":6,"pinned":2,"sources":[{"app":"xterm","count":3},{"app":"mousepad","count":2}]})");
  // With a search the counts are those of what it finds.
  auto found = library_summary(q([](ListQuery& x) { x.search = "note 4"; x.pinned_only = true; }));
  ASSERT_TRUE(found) << found.error();
  // The search leaves s4 alone, which makes the total 1. It is not pinned, so the pinned filter
  // brings \"matched\" down to 0 while its app is still counted.
  EXPECT_EQ(*found, R"({"matched":0,"total":1,"pinned":0,"sources":[{"app":"mousepad","count":1}]})");
  // Through the bridge, with an order it does not know refused.
  auto r = invoke("library_summary", R"({"pinnedOnly":false,"sourceApp":"xterm","since":101})");
  // Of the xterm rows s0, s2 and s5, the first was created at 100 and falls before the bound,
  // which leaves two.
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_NE(r.body.find(R"("matched":2)"), std::string::npos) << r.body;
  auto bad = invoke("list_captures", R"({"pinnedOnly":false,"offset":0,"limit":5,"order":"random"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "invalid args `order`: \"random\" is not newest, largest or oldest");
}

TEST_F(LibraryViewTest, BridgeRefusesBadArgumentsWithoutTouchingTheLock) {
  auto held = db->lock();  // a listing that took the lock would wait here
  // Covers a negative, a fractional and a too large number (4294967296 is one more than 32 bits
  // hold), wrong types, and a missing pinnedOnly, which has no default.
  for (const char* bad : {R"({"offset":-1,"limit":5,"pinnedOnly":false})", R"({"offset":0,"limit":5})",
                          R"({"offset":0,"limit":1.5,"pinnedOnly":false})",
                          R"({"offset":0,"limit":4294967296,"pinnedOnly":false})",
                          R"({"offset":0,"limit":5,"pinnedOnly":"no"})",
                          R"({"offset":0,"limit":5,"pinnedOnly":false,"mediaType":3})",
                          R"({"offset":0,"limit":5,"pinnedOnly":false,"search":[]})"}) {
    auto r = invoke("list_captures", bad);
    EXPECT_FALSE(r.ok) << bad;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // body begins with the text.
    EXPECT_EQ(r.body.rfind("invalid args `", 0), 0u) << bad << " → " << r.body;
  }
  // Given up before the valid call, which has to read the database. Null for the search or the
  // media type is accepted, and an empty library answers with an empty array.
  held.unlock();
  auto ok = invoke("list_captures", R"({"offset":0,"limit":5,"pinnedOnly":false,"search":null,"mediaType":null})");
  EXPECT_TRUE(ok.ok) << ok.body;
  EXPECT_EQ(ok.body, "[]");
}

TEST_F(LibraryViewTest, RestoreClearsTheStampKeepsTheMarkAndAnnouncesAfterwards) {
  add_row("a", 1, 1);
  exec("UPDATE captures SET deleted_at = 5, deleted_by = 'auto' WHERE uuid = 'a'");
  EXPECT_EQ(invoke("restore_capture", R"({"uuid":"a"})").body, "null");
  EXPECT_EQ(scalar_int("SELECT deleted_at IS NULL FROM captures WHERE uuid = 'a'"), 1);
  // Only the deletion time is cleared. The mark of who deleted the row survives the restore.
  EXPECT_EQ(scalar_text("SELECT deleted_by FROM captures WHERE uuid = 'a'"), "auto");
  // The payload is the uuid as a JSON string, quotes included. Events add up over the test, so the
  // counts below are running totals.
  EXPECT_EQ(events(), std::vector<std::string>{"\"a\""});
  // Not deleted: still answered and announced.
  EXPECT_TRUE(restore_capture("a"));
  EXPECT_EQ(events().size(), 2u);
  // No such entry: an error and no event.
  auto none = invoke("restore_capture", R"({"uuid":"zzz"})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, "not found: Query returned no rows");
  EXPECT_EQ(events().size(), 2u);
  // After the file went to the trash the row comes back with its file missing.
  add_row("b", 2, 1);
  // b is newer than a, so the listing with limit 1 further down returns b.
  exec("UPDATE captures SET deleted_at = 5 WHERE uuid = 'b'");
  ASSERT_TRUE(invoke("finalize_delete", R"({"uuid":"b"})").ok);
  ASSERT_TRUE(restore_capture("b"));
  auto l = list_captures({std::nullopt, false, std::nullopt, 0, 1});
  EXPECT_NE(l->find("\"uuid\":\"b\""), std::string::npos);
  EXPECT_NE(l->find("\"file_missing\":true"), std::string::npos);
}

TEST_F(LibraryViewTest, AClosedWindowsPendingDeletionsAreMadeFinal) {
  std::map<std::string, std::string> files;
  // Keeps the path of each file, since what happened to the files is what tells a final deletion
  // from a pending one.
  for (const char* u : {"a", "b", "c", "m"}) files[u] = add_row(u, 1, 1);
  lv::platform::WindowOptions o;
  o.label = "archive_window";
  ASSERT_TRUE(windows->create(o).ok());
  finalize_deletions_of_closed_windows(*windows);
  for (const char* u : {"a", "b", "c"})
    ASSERT_TRUE(invoke("delete_capture", std::string("{\"uuid\":\"") + u + "\"}").ok) << u;
  // The last argument names the window that asks, so this deletion is pending for \"main\" and not
  // for the window closed below.
  ASSERT_TRUE(invoke("delete_capture", R"({"uuid":"m"})", "main").ok);
  ASSERT_TRUE(invoke("restore_capture", R"({"uuid":"b"})").ok);   // undone
  ASSERT_TRUE(invoke("finalize_delete", R"({"uuid":"c"})").ok);   // made final by the page
  EXPECT_FALSE(fs::exists(files["c"]));
  // The window manager closes the window before the page's timer ran out.
  windows->close("archive_window");
  // Made final by a task of its own; seen through the trash, which that task has left.
  EXPECT_TRUE(wait_for([&] { return trash->calls_made() >= 2 && !fs::exists(files["a"]); })) << "a was not made final";
  // b was restored before the close, so it is no longer pending and its file must survive.
  EXPECT_TRUE(fs::exists(files["b"]));
  EXPECT_TRUE(fs::exists(files["m"]));  // another window's deletion stays that window's
  // a, c and m still carry their deletion stamps. Making a deletion final does not clear the
  // stamp.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL"), 1);  // b
  EXPECT_EQ(take_pending_deletions("main"), std::vector<std::string>{"m"});
}

TEST_F(LibraryViewTest, RestoreWithoutTheLibrary) {
  // With the managed states cleared, these calls must answer with an error instead of reaching for
  // a database. The fixture's own pointer keeps the object alive, so it can be registered again
  // below.
  lv::states().clear();
  EXPECT_EQ(restore_capture("a").error(), "ArchiveDb 미초기화");
  EXPECT_EQ(copy_capture("a").error(), "ArchiveDb 미초기화");
  EXPECT_EQ(open_capture_in_preview("a").error(), "ArchiveDb 미초기화");
  // Stands for a task that failed while holding the lock. Later callers get an error text back.
  db->poison_for_test();
  lv::states().manage<ArchiveDb>(db);
  EXPECT_EQ(restore_capture("a").error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(copy_capture("a").error(), "poisoned lock: another task failed inside");
}

TEST_F(LibraryViewTest, CopyPicksTheFormByMediaTypeAndFailsBeforeTheClipboard) {
  std::vector<std::string> copies;
  lv::test::Sounds sounds{t};
  std::vector<std::string> toasts;
  Hooks h;
  h.copy_to_clipboard = [&](const std::string& path, bool image) -> Status {
    // The replacement clipboard checks the path before it records anything, so copies lists
    // successful copies only.
    if (!path_exists(path)) return err("file not found: " + path);
    copies.push_back((image ? "image:" : "file:") + fs::path(path).filename().string());
    return Status::success();
  };
  h.show_toast = [&](const std::string& kind, const std::string& path) { toasts.push_back(kind + "|" + path); };
  use_hooks(h);
  add_row("img", 1, 1);
  add_row("gif", 2, 1, true, "gif");
  add_row("vid", 3, 1, true, "video");
  std::string gone = add_row("gone", 4, 1, false);
  add_row("del", 5, 1);
  exec("UPDATE captures SET deleted_at = 1 WHERE uuid = 'del'");
  for (const char* u : {"img", "gif", "vid"}) EXPECT_TRUE(copy_capture(u)) << u;
  // Only the media type \"image\" is copied as picture data. A gif goes as a file although it is a
  // picture too, and so does a video.
  EXPECT_EQ(copies, (std::vector<std::string>{"image:img.png", "file:gif.png", "file:vid.png"}));
  EXPECT_EQ(sounds.wait_for(3), 3);
  EXPECT_EQ(toasts, (std::vector<std::string>{"copy|", "copy|", "copy|"}));
  EXPECT_EQ(copy_capture("gone").error(), "file not found: " + gone);
  EXPECT_EQ(copy_capture("del").error(), "not found: Query returned no rows");
  EXPECT_EQ(copy_capture("nope").error(), "not found: Query returned no rows");
  // The three failed copies above must not add a sound to the three already heard.
  EXPECT_TRUE(sounds.silent(3));
}

TEST(PreviewAddress, Base64WithPaddingAndUtf8) {
  EXPECT_EQ(base64_url("abc"), "YWJj");
  EXPECT_EQ(base64_url("ab"), "YWI=");
  EXPECT_EQ(base64_url("a"), "YQ==");
  // These bytes split into the six-bit values 62, 63, 63, 62. Plain Base64 writes them as +//+,
  // and the URL alphabet puts - and _ in their place. The padding sign is kept, as the cases above
  // show.
  EXPECT_EQ(base64_url("\xfb\xff\xfe"), "-__-");
  EXPECT_EQ(base64_url("/home/사진"), "L2hvbWUv7IKs7KeE");
}

TEST_F(LibraryViewTest, PreviewAddressCarriesFormatSizeDurationAndUuid) {
  const std::string v = "0f8c3a52-7d1e-4b6a-9c2e-5a1b3c4d5e6f";
  std::string path = add_row(v, 1, 1234, true, "video");
  // A duration of 0 is not the same as none: 0 is written into the address, a missing one leaves
  // the parameter out. Kinds are compared with their case, so \"GIF\" is treated like a video.
  struct Case {
    std::string kind;
    std::optional<std::uint64_t> duration;
    std::string format, title;
  } cases[] = {{"image", std::nullopt, "image", "이미지 미리보기"},
               {"gif", 0, "gif", "GIF 미리보기"},
               {"video", 135000, "mp4", "동영상 미리보기"},
               {"GIF", std::nullopt, "mp4", "동영상 미리보기"}};
  for (const auto& c : cases) {
    auto a = saved_preview_address(path, std::nullopt, c.kind, c.duration, v);
    std::string want = "/?mode=preview&status=saved&file=" + base64_url(path) + "&clipboard=na&format=" + c.format +
                       "&size=1234";
    if (c.duration) want += "&duration=" + std::to_string(*c.duration);
    want += "&uuid=" + v;
    EXPECT_EQ(a.url, want) << c.kind;
    EXPECT_EQ(a.title, c.title) << c.kind;
  }
  // A file that does not exist gives size 0 rather than an error, and a missing uuid leaves its
  // parameter out. A clipboard value of true is written as ok, an absent one as na.
  auto missing = saved_preview_address("/no/such/file", true, "gif", std::nullopt, std::nullopt);
  EXPECT_EQ(missing.url, "/?mode=preview&status=saved&file=" + base64_url("/no/such/file") +
                             "&clipboard=ok&format=gif&size=0");
  // Only an identifier's form stands in the address.
  for (const char* bad : {"", "v", "0F8C3A52-7D1E-4B6A-9C2E-5A1B3C4D5E6F", "0f8c3a52-7d1e-4b6a-9c2e-5a1b3c4d5e6f';x",
                          "0f8c3a527d1e-4b6a-9c2e-5a1b3c4d5e6f0"})
    EXPECT_EQ(saved_preview_address(path, false, "gif", std::nullopt, std::string(bad)).url.find("uuid"), std::string::npos) << bad;
  // The error text contains an ampersand, which would start a new parameter if it stood in the
  // address as it is. Both texts are therefore encoded.
  auto failed = failed_preview_address("저장", "a=b&c");
  EXPECT_EQ(failed.url, "/?mode=preview&status=failed&stage=" + base64_url("저장") + "&error=" + base64_url("a=b&c"));
  EXPECT_EQ(failed.title, "녹화 실패");
}

TEST_F(LibraryViewTest, PreviewOfAnEntryOpensThenReusesTheWindow) {
  // It has the full form of an identifier, because the address leaves out a uuid that has not.
  const std::string g = "11111111-2222-4333-8444-555555555555";
  std::string gif = add_row(g, 1, 10, true, "gif");
  exec("UPDATE captures SET duration_ms = 0 WHERE uuid = '" + g + "'");
  add_row("gone", 2, 10, false);
  ASSERT_TRUE(open_capture_in_preview(g));
  // The window work runs as a task of its own.
  ASSERT_TRUE(lv::test::drain_tasks());
  auto w = windows->window("preview_window");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "/?mode=preview&status=saved&file=" + base64_url(gif) +
                                "&clipboard=na&format=gif&size=10&duration=0&uuid=" + g);
  EXPECT_EQ(w->options.title, "GIF 미리보기");
  EXPECT_EQ(w->options.width, 720);
  EXPECT_EQ(w->options.height, 540);
  // The uuid \"i\" lacks an identifier's form, so this address carries none. It differs from the
  // first one, which shows that the reused window really moves to it.
  auto again = saved_preview_address(add_row("i", 3, 4), std::nullopt, "image", std::nullopt, std::string("i"));
  // Hidden but not closed: the next preview must bring this same window back, so the number of
  // created windows stays at 1.
  windows->hide("preview_window");
  open_preview_window_now(again);
  EXPECT_EQ(windows->created.size(), 1u);
  w = windows->window("preview_window");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->options.title, "이미지 미리보기");
  EXPECT_TRUE(w->scripts.empty());  // sent to the address, never through script
  EXPECT_EQ(w->options.url, again.url);
  EXPECT_TRUE(open_capture_in_preview("gone"));  // no error for a missing file
  ASSERT_TRUE(lv::test::drain_tasks());
  EXPECT_NE(windows->window("preview_window")->options.url.find("&size=0"), std::string::npos);
  // Two previews at once share the one window.
  windows->close("preview_window");
  open_saved_preview(gif, true, "gif", std::nullopt, std::nullopt);
  open_failed_preview("init", "no encoder");
  ASSERT_TRUE(lv::test::drain_tasks());  // both tasks have ended
  // One window from the first preview and one after the close. The saved and the failed preview
  // shared the second.
  EXPECT_EQ(windows->created.size(), 2u);
  EXPECT_EQ(open_capture_in_preview("nope").error(), "not found: Query returned no rows");
}

// Sends status requests through the bridge, where the arguments are parsed and the answer is JSON.
// The helper expects success, so refused arguments are tested with invoke directly.
class AutoDeleteStatusTest : public LibraryViewTest {
 protected:
  std::string status(const std::string& args) {
    auto r = invoke("archive_auto_delete_status", args);
    EXPECT_TRUE(r.ok) << r.body;
    return r.body;
  }
};

TEST_F(AutoDeleteStatusTest, PlanExamplesThroughTheCommand) {
  // With sizes 4, 3, 2, 1 and a limit of 6, removing the 4 leaves exactly 6, which is enough. A
  // limit of 5 takes the 3 as well. For 1, 5, 1 only the 5 is pending: removing it leaves 2, so
  // the older 1 can stay. A limit of 0 cannot be met while the newest is protected, so nothing is
  // pending and stuck is true.
  struct Case {
    std::vector<std::int64_t> sizes;  // oldest first; the last one is the protected newest
    std::uint32_t gb;
    std::string want;
  } cases[] = {
      {{4, 3, 2, 1}, 6, R"("pending_count":1,"pending_bytes":4000000000,"stuck":false)"},
      {{4, 3, 2, 1}, 5, R"("pending_count":2,"pending_bytes":7000000000,"stuck":false)"},
      {{1, 5, 1}, 5, R"("pending_count":1,"pending_bytes":5000000000,"stuck":false)"},
      {{4, 3, 2, 1}, 0, R"("pending_count":0,"pending_bytes":0,"stuck":true)"},
      {{4, 3, 2, 1}, 10, R"("pending_count":0,"pending_bytes":0,"stuck":false)"},
  };
  for (const auto& c : cases) {
    // Clears the rows of the previous case, whose sizes would count towards the total and whose
    // names are used again.
    exec("DELETE FROM captures");
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      add_row("u" + std::to_string(i), static_cast<std::int64_t>(i + 1), 1, true, "image",
              c.sizes[i] * 1'000'000'000LL);
    std::string body = status("{\"thresholdGb\":" + std::to_string(c.gb) + "}");
    EXPECT_NE(body.find(c.want), std::string::npos) << c.gb << ": " << body;
    EXPECT_NE(body.find("\"deleted_count\":0,\"deleted_bytes\":0,\"last_deleted_at\":null"), std::string::npos);
  }
  // The largest accepted threshold times 1,000,000,000 is about 4.29e18, which still fits a signed
  // 64-bit integer, whose limit is about 9.22e18.
  EXPECT_NE(status(R"({"thresholdGb":4294967295})").find("\"threshold_bytes\":4294967295000000000"),
            std::string::npos);
  for (const char* bad : {R"({"thresholdGb":-1})", R"({"thresholdGb":4294967296})", R"({"thresholdGb":1.5})",
                          R"({})", R"({"thresholdGb":"5"})"})
    EXPECT_FALSE(invoke("archive_auto_delete_status", bad).ok) << bad;
}

TEST_F(AutoDeleteStatusTest, RevivalIsAnnouncedWithAnEmptyPayload) {
  add_row("r1", 1, 1);
  // An automatic deletion from one second ago whose file is still on disk. The status request
  // itself brings such a row back, so the command does more than read.
  exec("UPDATE captures SET deleted_by = 'auto', deleted_at = " + std::to_string(now_epoch_ms() - 1000));
  std::string body = status(R"({"thresholdGb":1})");
  // The total of 1 byte shows that the revived row is counted in the same answer.
  EXPECT_EQ(body.rfind("{\"total_bytes\":1,\"threshold_bytes\":1000000000,", 0), 0u) << body;
  // A restore by hand announces the uuid, while this event carries an empty string.
  EXPECT_EQ(events(), std::vector<std::string>{"\"\""});
  status(R"({"thresholdGb":1})");
  EXPECT_EQ(events().size(), 1u);  // nothing revived the second time
}

}  // namespace
}  // namespace lv::archive::test
