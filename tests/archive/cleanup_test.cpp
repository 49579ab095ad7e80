/*
 * Exercises automatic clean-up of captures from choice to undo, then thumbnail backfill and the
 * library window. A scan turns rows into candidates, selection picks the oldest unprotected ones
 * until the total fits the limit, and the pass trashes their files and marks their rows as removed
 * by 'auto'. The sweep later reverses that mark for files that are back on disk. Selection is
 * tested on plain values; the database tests file rows with add_row, bend them with SQL, and read
 * the outcome from the table, fake trash, window events and log. Hooks supply the setting and the
 * editor's uuids, so they must be installed before a pass runs.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "archive/cleanup.h"
#include "archive/rows.h"
#include "archive/setup.h"
#include "core/shared_states.h"
#include "fixture.h"
#include "support/wait.h"

namespace lv::archive::test {
namespace {

// The path names no real file: selection is tested on the values alone, without touching the disk.
CleanupCandidate cand(const std::string& uuid, std::int64_t created, std::int64_t size, bool prot = false) {
  return CleanupCandidate{uuid, created, size, prot, "/x/" + uuid};
}

// The first case totals 20 against 10. Going oldest first through a, b, c and d frees 15 and
// leaves 5, which is more than needed, so b and c are given back and 7 remains. Giving back a
// first would have kept b, c and d instead.
TEST(SelectForCleanup, Table) {
  struct Case {
    const char* name;
    std::vector<CleanupCandidate> cands;
    // The total may equal the threshold; selection starts one byte above it. If removing every
    // unprotected entry still leaves too much, nothing is chosen: 2 + 20 against 10 would stay at
    // 20, so a is kept.
    std::int64_t threshold;
    // The order matters as well as the content: by creation time, then by uuid. A negative size
    // must count as zero in the total: 0 + 0 + 6 + 5 is 11 and a goes, whereas counting -4 would
    // give 7 and choose nothing.
    std::vector<std::string> chosen;
  } cases[] = {
      {"greedy then prune keeps 5 and 8",
       {cand("a", 1, 5), cand("b", 2, 1), cand("c", 3, 1), cand("d", 4, 8), cand("p", 5, 5, true)},
       10,
       {"a", "d"}},
      {"at the threshold nothing", {cand("a", 1, 5), cand("b", 2, 5, true)}, 10, {}},
      {"one byte over", {cand("a", 1, 6), cand("b", 2, 5, true)}, 10, {"a"}},
      {"cannot get under: nothing", {cand("a", 1, 2), cand("b", 2, 20, true)}, 10, {}},
      {"threshold 0 with protected newest", {cand("a", 1, 2), cand("n", 2, 1, true)}, 0, {}},
      {"ties by uuid", {cand("b", 1, 5), cand("a", 1, 5), cand("p", 2, 5, true)}, 10, {"a"}},
      {"prefix before longer", {cand("ab", 1, 5), cand("a", 1, 5), cand("p", 2, 5, true)}, 10, {"a"}},
      {"zero and negative sizes never chosen",
       {cand("z", 1, 0), cand("n", 1, -4), cand("a", 2, 6), cand("p", 3, 5, true)},
       10,
       {"a"}},
      {"all protected", {cand("a", 1, 50, true), cand("b", 2, 50, true)}, 10, {}},
      {"oldest first order", {cand("new", 9, 3), cand("old", 1, 3), cand("p", 10, 5, true)}, 5, {"old", "new"}},
  };
  for (auto& c : cases) EXPECT_EQ(select_for_cleanup(c.cands, c.threshold), c.chosen) << c.name;
}

// Two entries of 5,000,000,000 bytes sit exactly at the limit, and one byte more tips them over.
// With a binary gigabyte the limit would be 10,737,418,240 and the extra byte would change
// nothing.
TEST(SelectForCleanup, TenGigabytesMeansDecimal) {
  std::vector<CleanupCandidate> at = {cand("a", 1, 5'000'000'000), cand("b", 2, 5'000'000'000, true)};
  EXPECT_TRUE(select_for_cleanup(at, 10 * kGigabyte).empty());
  at[0].size += 1;
  EXPECT_EQ(select_for_cleanup(at, 10 * kGigabyte), std::vector<std::string>{"a"});
}

class CleanupTest : public LibraryTest {
 protected:
  // Switches the setting on with a limit of gb and stands in for the editor. A busy editor answers
  // nullopt, meaning its uuids could not be learnt, which differs from an empty list, meaning it
  // holds none. The lambdas capture by value because they are called after this function has
  // returned.
  void enable(std::uint32_t gb, std::vector<std::string> editor = {}, bool editor_busy = false) {
    Hooks h;
    h.read_auto_delete = [gb] { return std::optional<AutoDeleteSetting>(AutoDeleteSetting{true, gb}); };
    h.try_editor_uuids = [editor, editor_busy]() -> std::optional<std::vector<std::string>> {
      if (editor_busy) return std::nullopt;
      return editor;
    };
    use_hooks(h);
  }
  // Sorted by uuid, so expectations do not depend on the order of removal. The statement is
  // declared after the lock and is therefore destroyed before the lock is released.
  std::vector<std::string> auto_deleted() {
    std::vector<std::string> out;
    auto l = db->lock();
    sql::Statement st(l.conn(), "SELECT uuid FROM captures WHERE deleted_by = 'auto' ORDER BY uuid");
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
};

TEST_F(CleanupTest, ScanProtectsPinnedNewestAndGivenUuidsAndSkipsMissingFiles) {
  add_row("old", 1, 10);
  add_row("pin", 2, 10);
  add_row("ed", 3, 10);
  add_row("gone", 4, 10, false);
  add_row("nul", 5, 7, true, "image", std::nullopt);
  // With the stored size cleared, the 7 expected below can come from nowhere but the file itself.
  exec("UPDATE captures SET file_size = NULL WHERE uuid = 'nul'; UPDATE captures SET pinned = 1 WHERE uuid = 'pin'");
  add_row("newest", 9, 10);
  auto c = scan_cleanup_candidates(*db, {"ed"});
  ASSERT_TRUE(c) << c.error();
  std::map<std::string, CleanupCandidate> by;
  for (auto& x : *c) by[x.uuid] = x;
  // Size and absence are checked before the lookups below, because operator[] would insert an
  // entry for a missing uuid and hide the mistake.
  EXPECT_EQ(by.size(), 5u);
  EXPECT_FALSE(by.count("gone"));
  EXPECT_FALSE(by["old"].is_protected);
  EXPECT_TRUE(by["pin"].is_protected);
  EXPECT_TRUE(by["ed"].is_protected);
  EXPECT_TRUE(by["newest"].is_protected);
  EXPECT_EQ(by["nul"].size, 7);  // measured on disk
}

// Which entry is newest is settled before rows without a file are dropped. The protection goes
// with the dropped row and is not handed down to b.
TEST_F(CleanupTest, NewestWithMissingFileProtectsNoOtherEntry) {
  add_row("a", 1, 10);
  add_row("b", 2, 10);
  add_row("newest", 3, 10, false);
  auto c = scan_cleanup_candidates(*db, {});
  for (auto& x : *c) EXPECT_FALSE(x.is_protected) << x.uuid;
}

TEST_F(CleanupTest, PassMovesTheOldestToTheTrashAndMarksThem) {
  enable(0);
  // Threshold 0 GB: everything but the protected newest must go, and that can reach 0
  // only when the newest is empty.
  std::string f1 = add_row("a1", 1, 3);
  std::string f2 = add_row("a2", 2, 3);
  add_row("a3", 3, 0);
  // The stored size outranks the three bytes on disk: 3 + 12,345,675 is 12,345,678 bytes, logged
  // as 12.3 MB in decimal units.
  exec("UPDATE captures SET file_size = 12345675 WHERE uuid = 'a2'");
  LogCapture log;
  run_auto_clean(std::nullopt);
  EXPECT_TRUE(log.has("info|[archive] 자동 정리(휴지통) 2개 (12.3 MB) — 기준 0 GB")) << log.lines().size();
  EXPECT_EQ(auto_deleted(), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_FALSE(fs::exists(f1));
  // One event covers the whole pass and carries the first removed uuid, JSON-encoded, hence the
  // inner quotes.
  EXPECT_EQ(events(), std::vector<std::string>{"\"a1\""});
  // Rows stay, marked, thumbnails untouched.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures"), 3);
}

TEST_F(CleanupTest, OffSettingChangesNothingButStatisticsStillSeeIt) {
  add_row("a1", 1, 3);
  add_row("a2", 2, 0);
  Hooks h;
  h.read_auto_delete = [] { return std::optional<AutoDeleteSetting>(AutoDeleteSetting{false, 0}); };
  use_hooks(h);
  run_auto_clean(std::nullopt);
  EXPECT_TRUE(auto_deleted().empty());
  // The status takes its threshold as an argument and does not depend on the switch. Against 0,
  // a1's 3 bytes are pending, while the empty a2 is protected as the newest.
  auto s = auto_delete_status(*db, {}, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->pending_count, 1u);
  EXPECT_EQ(s->pending_bytes, 3);
}

// Each protection alone keeps its entry: 3 GB against a 2 GB limit, where removing any one of
// the three older entries is enough and the oldest would go first, so the unprotected third is
// the one that goes.
TEST_F(CleanupTest, ExtraUuidAndEditorUuidsAreProtected) {
  enable(2, {"ed"});
  add_row("ed", 1, 3, true, "image", kGigabyte);
  add_row("just", 2, 3, true, "image", kGigabyte);
  add_row("free", 3, 3, true, "image", kGigabyte);
  // Takes the newest entry's protection away from "free" and, being empty, leaves the total at 3
  // GB. Removing "free" then brings it to exactly 2 GB, which is enough.
  add_row("newest", 4, 0);
  run_auto_clean(std::string("just"));
  EXPECT_EQ(auto_deleted(), std::vector<std::string>{"free"});
}

TEST_F(CleanupTest, BusyEditorSkipsThePass) {
  // Without the busy editor this setup would remove a: the limit is 0 and the newest entry is
  // empty. The pass gives up rather than risk moving a file that is open for editing.
  enable(0, {}, true);
  add_row("a", 1, 3);
  add_row("b", 2, 0);
  LogCapture log;
  run_auto_clean(std::nullopt);
  EXPECT_TRUE(log.has("info|[archive] 자동 삭제 건너뜀 — 편집창 상태 확인 불가(다음 캡처 때 다시)"));
  EXPECT_TRUE(auto_deleted().empty());
}

TEST_F(CleanupTest, FileThatStaysIsNotMarkedOthersAre) {
  enable(0);
  std::string f1 = add_row("a1", 1, 3);
  add_row("a2", 2, 3);
  add_row("a3", 3, 0);
  // A row is marked only when its file really moved, so a1 stays a live entry. The event below
  // names a2, the first entry actually removed, not the first one chosen.
  trash->fail[f1] = {lv::platform::TrashError::Kind::Other, "locked"};
  LogCapture log;
  run_auto_clean(std::nullopt);
  EXPECT_TRUE(log.has("warning|[archive] 자동 정리 건너뜀(휴지통 이동 안 됨 — 잠김 등) a1"));
  EXPECT_EQ(auto_deleted(), std::vector<std::string>{"a2"});
  EXPECT_EQ(events(), std::vector<std::string>{"\"a2\""});
}

TEST_F(CleanupTest, UnderThresholdWithStoredSizesTouchesNoFile) {
  enable(10);
  add_row("a", 1, 3);
  add_row("b", 2, 3);
  run_auto_clean(std::nullopt);
  EXPECT_TRUE(trash->calls.empty());
}

// Covers the gap between choosing entries and moving them, in which the user can still pin or
// delete one. The second look at the table must drop both kinds.
TEST_F(CleanupTest, PinOrDeletionMadeAfterTheScanWins) {
  add_row("a1", 1, 3);
  add_row("a2", 2, 3);
  add_row("a3", 3, 3);
  auto cands = scan_cleanup_candidates(*db, {});
  ASSERT_TRUE(cands);
  auto chosen = select_for_cleanup(*cands, 0);
  ASSERT_TRUE(chosen.empty());  // the newest keeps the total above 0
  // Set by hand, since selection cannot produce a list here. Of the three, a1 is pinned and a3
  // already deleted by the time of the check, leaving a2.
  chosen = {"a1", "a2", "a3"};
  exec("UPDATE captures SET pinned = 1 WHERE uuid = 'a1'; UPDATE captures SET deleted_at = 5 WHERE uuid = 'a3'");
  auto still = still_removable(*db, chosen);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(*still, std::vector<std::string>{"a2"});
}

TEST_F(CleanupTest, PinnedEntriesAreNeverMoved) {
  enable(0);
  add_row("a1", 1, 3);
  add_row("a2", 2, 0);
  exec("UPDATE captures SET pinned = 1 WHERE uuid = 'a1'");
  run_auto_clean(std::nullopt);
  EXPECT_TRUE(auto_deleted().empty());
  EXPECT_TRUE(trash->calls.empty());
}

TEST_F(CleanupTest, StatisticsReportStuckAndPastRemovals) {
  add_row("p1", 1, 50);
  add_row("p2", 2, 50);
  exec("UPDATE captures SET pinned = 1");
  // The total of 100 is over the limit of 10, but both entries are pinned. Being stuck means
  // exactly this: too much is stored and nothing may be removed, so pending stays at 0.
  auto s = auto_delete_status(*db, {}, 10);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->stuck);
  EXPECT_EQ(s->pending_count, 0u);
  EXPECT_EQ(s->deleted_count, 0);
  EXPECT_EQ(s->last_deleted_at, std::nullopt);
  EXPECT_EQ(encode_auto_delete_status(*s),
            "{\"total_bytes\":100,\"threshold_bytes\":10,\"pending_count\":0,\"pending_bytes\":0,"
            "\"stuck\":true,\"deleted_count\":0,\"deleted_bytes\":0,\"last_deleted_at\":null}");
  // Past removals are counted from marked rows whose files are gone. A row with no stored size
  // still counts as a removal but adds no bytes, giving 2 removals and 5 bytes; the last time is
  // the larger of 100 and 200.
  add_row("gone1", 0, 5, false);
  add_row("gone2", 0, 7, false);
  exec(
      "UPDATE captures SET deleted_at = 100, deleted_by = 'auto' WHERE uuid = 'gone1';"
      "UPDATE captures SET deleted_at = 200, deleted_by = 'auto', file_size = NULL WHERE uuid = 'gone2'");
  s = auto_delete_status(*db, {}, 10);
  EXPECT_EQ(s->deleted_count, 2);
  EXPECT_EQ(s->deleted_bytes, 5);
  EXPECT_EQ(s->last_deleted_at, 200);
}

// An entry over the limit, then a fresh capture: with the setting off, indexing leaves the
// entry; with it on, the pass that indexing starts moves the entry out.
TEST_F(CleanupTest, IndexingStartsAPassOnlyWhenTheSettingIsOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    // The second round files "old" again under the same uuid, so the first round's rows have to
    // go.
    exec("DELETE FROM captures");
    add_row("old", 1, 3, true, "image", 2 * kGigabyte);
    // Atomic because a pass started by indexing can read the setting on another thread while this
    // one looks at the count.
    std::atomic<int> reads{0};
    Hooks h;
    h.read_auto_delete = [&reads, on] {
      ++reads;
      return std::optional<AutoDeleteSetting>(AutoDeleteSetting{on, 1});
    };
    use_hooks(h);
    const std::string fresh = on ? "44444444-4444-4444-8444-444444444444" : "33333333-3333-4333-8333-333333333333";
    // The fresh capture becomes the newest entry and takes that protection from "old", whose 2 GB
    // exceed the 1 GB limit. A pass would therefore have something to remove in both rounds.
    index_capture(fresh, source::Bytes{png_of(4, 4)}, CaptureMeta{});
    ASSERT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE uuid = '" + fresh + "'"), 1);
    if (!on) {
      EXPECT_EQ(reads.load(), 1);  // read once by indexing; no pass started
      EXPECT_TRUE(auto_deleted().empty());
      continue;
    }
    EXPECT_TRUE(lv::test::eventually([&] { return !auto_deleted().empty(); })) << "no pass moved the entry out";
    // A pass of our own waits for the started one to let go of the pass lock: after it, the
    // started pass has done everything it does.
    run_auto_clean(std::nullopt);
    EXPECT_EQ(auto_deleted(), std::vector<std::string>{"old"});
  }
}

// ---- reconciliation --------------------------------------------------------------------

class ReconcileTest : public CleanupTest {};

// Rows removed by 'auto' at or after the cutoff come back if their file exists. Earlier ones stay
// deleted even with a file, as old_back shows one millisecond before the cutoff, and lose their
// thumbnail. Rows the user deleted are left alone.
TEST_F(ReconcileTest, RestoredFilesComeBackAndOldThumbnailsGo) {
  const std::int64_t now = 100LL * 24 * 3600 * 1000;
  const std::int64_t cutoff = now - kReconcileWindowMs;
  add_row("back_thumb", 1, 1);
  add_row("back_nothumb", 2, 1);
  add_row("at_cutoff", 3, 1);
  add_row("in_bin", 4, 1, false);
  add_row("old_back", 5, 1);
  add_row("old_thumb", 6, 1, false);
  add_row("user_del", 7, 1);
  for (const char* u : {"back_thumb", "back_nothumb", "old_thumb", "old_back", "in_bin"}) {
    lv::test::write_file(thumbnail_path_for(u), "jpg");
  }
  // The row still says it has a thumbnail, but the file is gone. Reviving it must clear the
  // column, so that the backfill sees a thumbnail to make. The text 'set' is no path: the sweep
  // finds thumbnails by uuid.
  fs::remove(thumbnail_path_for("back_nothumb"));
  exec("UPDATE captures SET deleted_by = 'auto', thumb_path = 'set', deleted_at = " + std::to_string(now - 10LL * 86400000) +
       " WHERE uuid IN ('back_thumb','back_nothumb','in_bin');"
       "UPDATE captures SET deleted_by = 'auto', deleted_at = " +
       std::to_string(cutoff) +
       " WHERE uuid = 'at_cutoff';"
       "UPDATE captures SET deleted_by = 'auto', thumb_path = NULL, deleted_at = " +
       std::to_string(cutoff - 1) +
       " WHERE uuid = 'old_back';"
       "UPDATE captures SET deleted_by = 'auto', thumb_path = 'set', deleted_at = " +
       std::to_string(cutoff - 1) +
       " WHERE uuid = 'old_thumb';"
       "UPDATE captures SET deleted_at = " +
       std::to_string(now) + " WHERE uuid = 'user_del';");
  auto r = sweep_auto_cleaned_rows(*db, thumbnails_dir(), now);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 3u);
  // Gives "live flag/thumbnail column", so "1/set" is a revived row with its thumbnail and
  // "0/null" a deleted one without.
  auto state = [&](const char* u) {
    return std::to_string(scalar_int(std::string("SELECT deleted_at IS NULL FROM captures WHERE uuid='") + u + "'")) +
           "/" + scalar_text(std::string("SELECT thumb_path FROM captures WHERE uuid='") + u + "'").value_or("null");
  };
  EXPECT_EQ(state("back_thumb"), "1/set");
  EXPECT_EQ(state("back_nothumb"), "1/null");
  EXPECT_EQ(state("at_cutoff"), "1/null");
  EXPECT_EQ(state("in_bin"), "0/set");
  EXPECT_EQ(state("old_back"), "0/null");
  EXPECT_EQ(state("old_thumb"), "0/null");
  EXPECT_FALSE(fs::exists(thumbnail_path_for("old_thumb")));
  EXPECT_EQ(state("user_del"), "0/null");
  // Reviving clears deleted_by along with deleted_at. The user's deletion also has no deleted_by,
  // but its deleted_at keeps it out of this count.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE deleted_by IS NULL AND deleted_at IS NULL"), 3);
  // A sweep that only clears thumbnails counts 0.
  exec("UPDATE captures SET thumb_path = 'again' WHERE uuid = 'old_thumb'");
  EXPECT_EQ(*sweep_auto_cleaned_rows(*db, thumbnails_dir(), now), 0u);
}

// The job sweeps before it counts. Both rows were removed a second ago and have their files, so
// they return under a single event, whose payload is empty because no one entry stands for the
// change.
TEST_F(ReconcileTest, StatusJobRevivesAndAnnouncesWithAnEmptyPayload) {
  add_row("r1", 1, 1);
  add_row("r2", 2, 1);
  exec("UPDATE captures SET deleted_by = 'auto', deleted_at = " + std::to_string(now_epoch_ms() - 1000));
  auto s = auto_delete_status_job(5);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->threshold_bytes, 5'000'000'000LL);
  EXPECT_EQ(events(), std::vector<std::string>{"\"\""});
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE deleted_at IS NULL"), 2);
}

class ReconcileWithoutDbTest : public LibraryTest {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp.
  ReconcileWithoutDbTest() { open_db = false; }
};

TEST_F(ReconcileWithoutDbTest, StatusJobNeedsTheDatabase) {
  EXPECT_EQ(auto_delete_status_job(10).error(), "ArchiveDb 미초기화");
  reconcile_auto_cleaned();  // silent
}

// ---- thumbnail backfill ----------------------------------------------------------------

TEST_F(CleanupTest, BackfillMakesMissingImageThumbnailsOnly) {
  auto png = png_of(40, 20);
  // Replaces the file add_row made with the given bytes, so the media type and the content can
  // disagree, as they do for "vid", a video row holding a valid PNG.
  auto put = [&](const std::string& uuid, const std::string& media, const std::string& data) {
    std::string p = add_row(uuid, 1, 1, true, media);
    lv::test::write_file(p, data);
  };
  std::string pngs(png.begin(), png.end());
  put("i1", "image", pngs);
  put("i2", "image", pngs);
  put("i3", "image", pngs);
  put("bad", "image", "not an image");
  put("vid", "video", pngs);
  put("empty", "image", "");
  put("del", "image", pngs);
  add_row("gone", 1, 1, false);
  // An empty thumbnail path counts as missing, just like NULL, so i3 is served. The deleted row is
  // not, although its picture is readable.
  exec("UPDATE captures SET thumb_path = '' WHERE uuid = 'i3'; UPDATE captures SET deleted_at = 1 WHERE uuid = 'del'");
  run_thumb_backfill();
  // The thumbnails made are announced together (one announcement a second at most, and one
  // at the end), each naming an entry that got one.
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_LE(ev.size(), 3u);
  for (const auto& e : ev) EXPECT_TRUE(e == "\"i1\"" || e == "\"i2\"" || e == "\"i3\"") << e;
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE thumb_path LIKE '%.jpg'"), 3);
  EXPECT_FALSE(fs::exists(thumbnail_path_for("vid")));
  EXPECT_FALSE(fs::exists(thumbnail_path_for("del")));
  windows->events.clear();
  run_thumb_backfill();  // nothing left to do but the bad and missing ones
  EXPECT_TRUE(events().empty());
}

TEST_F(CleanupTest, BackfillServesTheNewestEntriesFirst) {
  // Filed out of order: the table's order is neither the newest nor the oldest first.
  auto png = png_of(40, 20);
  // Newest first is 30, 25, 20, 10, 5, ending with "older". Filing order would end with "newer"
  // and oldest first with "new", so the last event tells the three apart.
  for (auto [uuid, created] : {std::pair{"mid", 20}, {"old", 10}, {"new", 30}, {"older", 5}, {"newer", 25}})
    lv::test::write_file(add_row(uuid, created, 1, true, "image"), std::string(png.begin(), png.end()));
  run_thumb_backfill();
  // The closing announcement names the last entry served: the oldest one.
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "\"older\"");
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE thumb_path LIKE '%.jpg'"), 5);
}

TEST_F(CleanupTest, BackfillSkipsRowsThatNameADeviceOrAFifo) {
  auto png = png_of(40, 20);
  std::string ok = add_row("ok", 1, 1, true, "image");
  lv::test::write_file(ok, std::string(png.begin(), png.end()));
  add_row("zero", 2, 1, false, "image");
  add_row("fifo", 3, 1, false, "image");
  // Reading this device never reaches an end, and opening a FIFO for reading blocks until a writer
  // appears. The file type must be checked before either is opened.
  exec("UPDATE captures SET archive_path = '/dev/zero' WHERE uuid = 'zero'");
  fs::path fifo = home.root() / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  exec("UPDATE captures SET archive_path = '" + fifo.string() + "' WHERE uuid = 'fifo'");
  LogCapture log;
  auto t0 = std::chrono::steady_clock::now();
  run_thumb_backfill();
  // Never blocked on the FIFO: back long before a deadline no honest load nears.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, lv::test::kGenerous);
  EXPECT_EQ(events(), std::vector<std::string>{"\"ok\""});
  EXPECT_TRUE(log.has("warning|[archive] 썸네일 백필 건너뜀 /dev/zero: not a regular file"));
  EXPECT_TRUE(log.has("warning|[archive] 썸네일 백필 건너뜀 " + fifo.string() + ": not a regular file"));
}

// ---- library window --------------------------------------------------------------------

TEST_F(CleanupTest, LibraryWindowIsBuiltOnceThenBroughtForward) {
  open_archive_window_now();
  auto w = windows->window("archive_window");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "/?mode=archive");
  EXPECT_EQ(w->options.title, "보관함");
  EXPECT_EQ(w->options.width, 960);
  EXPECT_EQ(w->options.min_width, 640);
  // Hidden first, so that being visible afterwards proves the second call showed the existing
  // window.
  windows->hide("archive_window");
  lv::states().emplace<lv::UiLang>();
  lv::states().get<lv::UiLang>().lang.set("en");
  open_archive_window_now();
  EXPECT_EQ(windows->created.size(), 1u);
  w = windows->window("archive_window");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->options.title, "보관함");  // chosen only when built
  EXPECT_EQ(archive_window_title(), "Library");
  // The language code is compared exactly: "EN" is not "en" and falls back to the Korean title, as
  // does having no language state at the first opening.
  lv::states().get<lv::UiLang>().lang.set("EN");
  EXPECT_EQ(archive_window_title(), "보관함");
}

// A failed build must leave nothing behind that passes for an existing window, or the next call
// would try to bring it forward instead of building it.
TEST_F(CleanupTest, FailedWindowBuildIsRetriedNextTime) {
  windows->fail_create = "no display";
  open_archive_window_now();
  EXPECT_FALSE(windows->exists("archive_window"));
  windows->fail_create.reset();
  open_archive_window_now();
  EXPECT_TRUE(windows->exists("archive_window"));
}

}  // namespace
}  // namespace lv::archive::test
