// Captures whose row cannot be written: the database held by another program, its
// full-text index broken, its file damaged or replaced by a folder or a link, or the library
// off. Their copies stay, they are filed once the database takes them, the user is told once,
// and the start scan files what has no row.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "archive/filing.h"
#include "archive/index.h"
#include "archive/library_ops.h"
#include "archive/library_view.h"
#include "archive/setup.h"
#include "core/shared_states.h"
#include "core/ui_lang.h"
#include "core/uuid.h"
#include "fixture.h"
#include "support/wait.h"

namespace lv::archive::test {
namespace {

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// Another program's connection to the library's database.
class Outsider {
 public:
  explicit Outsider(const fs::path& db) {
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &c_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~Outsider() {
    release();
    sqlite3_close_v2(c_);
  }
  void hold() { exec("BEGIN EXCLUSIVE"); }
  void release() {
    if (sqlite3_get_autocommit(c_) == 0) exec("COMMIT");
  }
  void exec(const std::string& sql) {
    char* e = nullptr;
    ASSERT_EQ(sqlite3_exec(c_, sql.c_str(), nullptr, nullptr, &e), SQLITE_OK) << (e ? e : "");
    sqlite3_free(e);
  }

 private:
  sqlite3* c_ = nullptr;
};

class FilingTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Hooks h;
    h.show_toast = [this](const std::string& kind, const std::string& path) {
      std::lock_guard<std::mutex> l(toast_m);
      toasts.push_back(kind + "|" + path);
    };
    use_hooks(std::move(h));
    // A short wait on the other program's lock: the retry is what outlives it.
    db->lock().conn().set_busy_timeout(50);
  }
  std::vector<std::string> toasts_of(const std::string& kind) {
    std::lock_guard<std::mutex> l(toast_m);
    std::vector<std::string> out;
    for (const auto& t : toasts)
      if (t.rfind(kind + "|", 0) == 0) out.push_back(t);
    return out;
  }
  std::int64_t rows() { return scalar_int("SELECT COUNT(*) FROM captures"); }
  // The program started again on the same files.
  void restart() {
    clear_states();
    db.reset();
    open();
    db->lock().conn().set_busy_timeout(50);
  }

  std::mutex toast_m;
  std::vector<std::string> toasts;
};

TEST_F(FilingTest, ALockedDatabaseKeepsTheCopiesTellsOnceAndFilesThemWhenFree) {
  Outsider other(archive_db_path());
  other.hold();
  CaptureMeta m;
  m.export_path = (home.root() / "saved.png").string();
  index_capture(kU1, source::Bytes{png_of(8, 6)}, m);
  fs::path rec = archive_month_dir("video", 1'700'000'000'000) / "Lumivane-rec.mp4";
  lv::test::write_file(rec, "mp4 data");
  CaptureMeta v;
  v.media_type = "video";
  v.duration_ms = 4200;
  index_capture(kU2, source::InPlace{rec, 1'700'000'000'000}, v);

  EXPECT_EQ(files_under(output::library_root() / "Images").size(), 1u) << "the image's copy was removed";
  EXPECT_TRUE(fs::exists(rec));
  EXPECT_EQ(pending_filing_count(), 2u);
  EXPECT_EQ(toasts_of("library_pending").size(), 1u) << "told once, not for every capture";
  EXPECT_TRUE(events().empty());

  // Still held: a retry files nothing and keeps both.
  EXPECT_EQ(retry_pending_filings(), 0u);
  EXPECT_EQ(pending_filing_count(), 2u);

  other.release();
  EXPECT_EQ(retry_pending_filings(), 2u);
  EXPECT_EQ(pending_filing_count(), 0u);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(scalar_text("SELECT export_path FROM captures WHERE uuid = '" + std::string(kU1) + "'"), m.export_path);
  EXPECT_EQ(scalar_int("SELECT duration_ms FROM captures WHERE uuid = '" + std::string(kU2) + "'"), 4200);
  EXPECT_EQ(scalar_text("SELECT archive_path FROM captures WHERE uuid = '" + std::string(kU2) + "'"), rec.string());
  EXPECT_TRUE(fs::exists(thumbnail_path_for(kU1)));
  EXPECT_EQ(events().size(), 2u);

  // Once it files again, the next outage is told again.
  other.hold();
  index_capture("33333333-3333-4333-8333-333333333333", source::Bytes{png_of(2, 2)}, CaptureMeta{});
  EXPECT_EQ(toasts_of("library_pending").size(), 2u);
}

// The library's folder cannot take the copy (here a file stands where its kind's folder
// goes, as a full disk refuses it): the bytes wait in memory, nothing is filed half, and the
// notice says that nothing of it is on disk (it is not "saved").
TEST_F(FilingTest, ACopyThatCannotBeWrittenWaitsWithItsBytes) {
  const fs::path images = output::library_root() / "Images";
  lv::test::write_file(images, "in the way");
  EXPECT_EQ(index_capture(kU1, source::Bytes{png_of(7, 3)}, CaptureMeta{}), FirstTry::WaitingInMemory);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(pending_filing_count(), 1u);
  EXPECT_EQ(toasts_of("library_unsaved").size(), 1u);
  EXPECT_TRUE(toasts_of("library_pending").empty());
  EXPECT_EQ(retry_pending_filings(), 0u);
  fs::remove(images);
  EXPECT_EQ(retry_pending_filings(), 1u);
  auto path = scalar_text("SELECT archive_path FROM captures WHERE uuid = '" + std::string(kU1) + "'");
  ASSERT_TRUE(path);
  EXPECT_EQ(lv::test::read_file(*path).size(), png_of(7, 3).size());
}

TEST_F(FilingTest, TheStartScanLeavesAWaitingCopyToItsRetry) {
  Outsider other(archive_db_path());
  other.hold();
  index_capture(kU1, source::Bytes{png_of(8, 6)}, CaptureMeta{});
  other.release();
  EXPECT_EQ(file_unfiled_library_files(*db), 0u);
  EXPECT_EQ(retry_pending_filings(), 1u);
  EXPECT_EQ(rows(), 1);
}

// Garbage in the full-text index's data, or the index dropped: the capture is filed, the
// index is made again from the rows, and search finds old and new entries.
TEST_F(FilingTest, ABrokenOrDroppedSearchIndexIsRebuiltFromTheRows) {
  for (const char* breakage : {"UPDATE captures_fts_data SET block = randomblob(40)", "DROP TABLE captures_fts",
                               "UPDATE captures_fts_data SET block = zeroblob(40)",
                               "UPDATE captures_path_fts_data SET block = randomblob(40)"}) {
    SCOPED_TRACE(breakage);
    exec("DELETE FROM captures");
    CaptureMeta old;
    old.source_title = "quarterly report draft";
    index_capture(lv::uuid_v4(), source::Bytes{png_of(4, 4)}, old);
    {
      Outsider other(archive_db_path());
      other.exec(breakage);
    }
    restart();
    CaptureMeta fresh;
    fresh.source_title = "quarterly numbers";
    const std::string u = lv::uuid_v4();
    index_capture(u, source::Bytes{png_of(4, 4)}, fresh);
    EXPECT_EQ(pending_filing_count(), 0u);
    EXPECT_EQ(rows(), 2);
    ListQuery q;
    q.search = "quarterly";
    q.limit = 10;
    auto listed = list_captures(q);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(listed->find(u), std::string::npos);
    EXPECT_EQ(std::count(listed->begin(), listed->end(), '{'), 2);
    q.search = "draft";
    auto drafts = list_captures(q);
    ASSERT_TRUE(drafts) << drafts.error();
    EXPECT_EQ(std::count(drafts->begin(), drafts->end(), '{'), 1);
    EXPECT_TRUE(toasts_of("library_pending").empty());
  }
}

TEST_F(FilingTest, TheStartCheckRebuildsABrokenIndexBeforeAnyCapture) {
  CaptureMeta m;
  m.source_title = "invoice";
  index_capture(kU1, source::Bytes{png_of(4, 4)}, m);
  // Damaged as a disk leaves it: some garbage still parses as an index that finds nothing.
  for (const char* garbage : {"randomblob(40)", "zeroblob(40)", "X'00'", "X'0a0b0c0d0e0f'"}) {
    SCOPED_TRACE(garbage);
    {
      Outsider other(archive_db_path());
      other.exec(std::string("UPDATE captures_fts_data SET block = ") + garbage);
    }
    restart();
    check_library_health(*db);
    ListQuery q;
    q.search = "invoice";
    q.limit = 10;
    auto listed = list_captures(q);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(listed->find(kU1), std::string::npos);
  }
}

// A library file named as the library names them, a GIF of two frames and an MP4 whose movie
// header gives its length: what the scan reads from each.
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Three frames of 10, 25 and 7 hundredths.
std::vector<std::uint8_t> three_frame_gif() {
  std::ifstream in(fs::path(LV_SOURCE_DIR) / "tests/imaging/fixtures/three_frames.gif", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(x >> s));
}

std::vector<std::uint8_t> box(const char* type, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> b;
  put32(b, static_cast<std::uint32_t>(body.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::vector<std::uint8_t> small_mp4(std::uint32_t timescale, std::uint32_t duration, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> mvhd(4 + 8, 0);  // version 0, flags, creation and modification times
  put32(mvhd, timescale);
  put32(mvhd, duration);
  mvhd.resize(100, 0);
  std::vector<std::uint8_t> tkhd(76, 0);
  put32(tkhd, w << 16);
  put32(tkhd, h << 16);
  auto trak = box("trak", box("tkhd", tkhd));
  std::vector<std::uint8_t> moov_body = box("mvhd", mvhd);
  moov_body.insert(moov_body.end(), trak.begin(), trak.end());
  std::vector<std::uint8_t> file = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
  auto mdat = box("mdat", std::vector<std::uint8_t>(64, 7));
  auto moov = box("moov", moov_body);
  file.insert(file.end(), mdat.begin(), mdat.end());  // the movie box at the end, as encoders leave it
  file.insert(file.end(), moov.begin(), moov.end());
  return file;
}

TEST_F(FilingTest, TheStartScanFilesEveryLibraryFileWithoutARow) {
  const fs::path root = output::library_root();
  const fs::path img = root / "Images" / "2026-01" / "Lumivane-20260102-030405.png";
  const auto png = png_of(12, 7);
  write_bytes(img, png);
  const fs::path gif = root / "GIFs" / "2026-02" / "Lumivane-20260203-101112.gif";
  const auto gif_bytes = three_frame_gif();
  ASSERT_GT(gif_bytes.size(), 10u);
  write_bytes(gif, gif_bytes);
  const fs::path mp4 = root / "Videos" / "2026-03" / "Lumivane-20260304-050607-001.mp4";
  write_bytes(mp4, small_mp4(90000, 90000 * 5 / 2, 640, 360));
  // Not the library's: a hidden temporary file, a file of another type, a link.
  write_bytes(root / "Images" / "2026-01" / ".Lumivane-x.png.lvtmp-01234567", png);
  write_bytes(root / "Images" / "2026-01" / "notes.txt", {'x'});
  fs::create_symlink(img, root / "Images" / "2026-01" / "linked.png");
  // Already filed.
  index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{});
  const auto before = events().size();

  EXPECT_EQ(file_unfiled_library_files(*db), 3u);
  EXPECT_EQ(rows(), 4);
  struct tm tm {};
  tm.tm_year = 126, tm.tm_mon = 0, tm.tm_mday = 2, tm.tm_hour = 3, tm.tm_min = 4, tm.tm_sec = 5, tm.tm_isdst = -1;
  const std::int64_t img_ms = static_cast<std::int64_t>(mktime(&tm)) * 1000;
  auto where = [](const fs::path& p) { return " FROM captures WHERE archive_path = '" + p.string() + "'"; };
  EXPECT_EQ(scalar_text("SELECT media_type" + where(img)), "image");
  EXPECT_EQ(scalar_int("SELECT created_at" + where(img)), img_ms);
  EXPECT_EQ(scalar_int("SELECT file_size" + where(img)), static_cast<std::int64_t>(png.size()));
  EXPECT_EQ(scalar_int("SELECT width * 100 + height" + where(img)), 1207);
  EXPECT_EQ(scalar_text("SELECT media_type" + where(gif)), "gif");
  EXPECT_EQ(scalar_int("SELECT duration_ms" + where(gif)), 420);
  EXPECT_EQ(scalar_int("SELECT width * 1000 + height" + where(gif)),
            (gif_bytes[6] | gif_bytes[7] << 8) * 1000 + (gif_bytes[8] | gif_bytes[9] << 8));
  EXPECT_EQ(scalar_text("SELECT media_type" + where(mp4)), "video");
  EXPECT_EQ(scalar_int("SELECT duration_ms" + where(mp4)), 2500);
  EXPECT_EQ(scalar_int("SELECT width * 1000 + height" + where(mp4)), 640360);
  EXPECT_EQ(events().size(), before + 1);
  // A second start finds nothing new.
  EXPECT_EQ(file_unfiled_library_files(*db), 0u);
}

// The rows name a file by another text than the scan finds it under: written while the home
// folder was given with a trailing "/" (or a "."), or reached through a link. It is the same
// file, not a new one.
TEST_F(FilingTest, TheStartScanKnowsAFileItsRowNamesInAnotherForm) {
  const fs::path root = output::library_root();
  const fs::path rel = fs::path("Images") / "2026-01" / "Lumivane-20260102-030405.png";
  write_bytes(root / rel, png_of(5, 5));
  fs::create_directory_symlink(home.root(), home.root() / "alias");
  const fs::path through_link = home.root() / "alias" / fs::relative(root, home.root()) / rel;
  for (const std::string& stored : {root.string() + "//" + rel.string(), root.string() + "/./" + rel.string(),
                                    through_link.string()}) {
    SCOPED_TRACE(stored);
    exec("DELETE FROM captures");
    exec(
        "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height, memo) VALUES "
        "('old', 'image', 1, '" +
        stored + "', 5, 5, 'my note')");
    EXPECT_EQ(file_unfiled_library_files(*db), 0u) << "filed a second time";
    EXPECT_EQ(rows(), 1);
  }
  // A file no row names in any form is still filed.
  write_bytes(root / "Images" / "2026-01" / "Lumivane-20260102-030406.png", png_of(5, 5));
  EXPECT_EQ(file_unfiled_library_files(*db), 1u);
}

// The file given up on is kept under a name that says so, never deleted, and a new database
// takes the library's files again.
TEST_F(FilingTest, ADamagedDatabaseIsSetAsideAndANewOneRefilledFromTheFiles) {
  index_capture(kU1, source::Bytes{png_of(5, 5)}, CaptureMeta{});
  index_capture(kU2, source::Bytes{png_of(6, 6)}, CaptureMeta{});
  const fs::path path = archive_db_path();
  const fs::path dir = path.parent_path();
  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"garbage", [&] { lv::test::write_file(path, std::string(8192, 'g')); }},
      {"a folder", [&] { fs::create_directories(path / "inner"); }},
      {"a link", [&] { fs::create_symlink(home.root() / "elsewhere.db", path); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_states();
    db.reset();
    for (const char* side : {"", "-wal", "-shm"}) fs::remove_all(path.string() + side);
    for (auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    c.damage();
    const auto type = fs::symlink_status(path).type();
    toasts.clear();
    ASSERT_TRUE(open_library({}));
    db = archive_db();
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("index.db.damaged-", 0) == 0) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), type) << "what was there is kept as it was";
    EXPECT_EQ(toasts_of("library_rebuilt").size(), 1u);
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere.db")) << "nothing was written through the link";
    EXPECT_EQ(file_unfiled_library_files(*db), 2u);
    EXPECT_EQ(rows(), 2);
  }
}

// A capture saved where the user chose keeps the plain "not yet in the library" notice when
// its copy cannot be written: its file is on disk.
TEST_F(FilingTest, ASavedCaptureWhoseCopyCannotBeWrittenIsToldAsSaved) {
  lv::test::write_file(output::library_root() / "Images", "in the way");
  CaptureMeta m;
  m.export_path = (home.root() / "saved.png").string();
  write_bytes(*m.export_path, png_of(7, 3));
  EXPECT_EQ(index_capture(kU1, source::Bytes{png_of(7, 3)}, m), FirstTry::WaitingInMemory);
  EXPECT_EQ(toasts_of("library_pending"), std::vector<std::string>{"library_pending|" + *m.export_path});
  EXPECT_TRUE(toasts_of("library_unsaved").empty());
}

// The damaged database is set aside but no new one can be made (its folder is not the
// user's own): the user hears that the library cannot file, never that a new one was made,
// and the first capture is not told twice. Once a new one can be made, it is filed.
TEST_F(FilingTest, ADamagedDatabaseIsToldRebuiltOnlyOnceANewOneIsMade) {
  const fs::path path = archive_db_path();
  const fs::path dir = path.parent_path();
  clear_states();
  db.reset();
  for (const char* side : {"", "-wal", "-shm"}) fs::remove_all(path.string() + side);
  fs::create_directories(path / "inner");
  if (::chown(dir.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give the folder to another user here";
  toasts.clear();
  EXPECT_FALSE(open_library({}));
  ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_TRUE(toasts_of("library_rebuilt").empty()) << "told a new database was made when none was";
  EXPECT_EQ(toasts_of("library_off").size(), 1u);
  index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{});
  EXPECT_EQ(pending_filing_count(), 1u);
  EXPECT_TRUE(toasts_of("library_pending").empty()) << "told twice";
  EXPECT_EQ(retry_pending_filings(), 1u);
  db = archive_db();
  EXPECT_EQ(rows(), 1);
}

TEST_F(FilingTest, ABadPageInTheMiddleIsFoundAtStartAndTheFileSetAside) {
  // Enough rows for many pages, then one page in the middle overwritten.
  exec("BEGIN");
  for (int i = 0; i < 400; ++i)
    exec("INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height, ocr_text) VALUES ('u" +
         std::to_string(i) + "', 'image', " + std::to_string(i) + ", '/nowhere/" + std::to_string(i) +
         "', 1, 1, '" + std::string(300, 'a' + i % 26) + "')");
  exec("COMMIT");
  index_capture(kU1, source::Bytes{png_of(5, 5)}, CaptureMeta{});
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const fs::path path = archive_db_path();
  clear_states();
  db.reset();
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 20);
    std::string junk(4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  const auto damaged_bytes = lv::test::read_file(path);
  ASSERT_TRUE(open_library({}));  // the header is fine: the damage shows only on reading
  db = archive_db();
  check_library_health(*db);
  std::vector<fs::path> aside;
  for (auto& e : fs::directory_iterator(path.parent_path()))
    if (e.path().filename().string().rfind("index.db.damaged-", 0) == 0 &&
        e.path().filename().string().find("-wal") == std::string::npos &&
        e.path().filename().string().find("-shm") == std::string::npos)
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(lv::test::read_file(aside[0]), damaged_bytes);
  // Refilled from the one real library file.
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(toasts_of("library_rebuilt").size(), 1u);
  index_capture(kU2, source::Bytes{png_of(6, 6)}, CaptureMeta{});
  EXPECT_EQ(rows(), 2);
}

// A long search on the listing's own connection does not hold a capture's filing back.
TEST_F(FilingTest, AFilingNeverWaitsForASearch) {
  attach_readers(*db, archive_db_path());
  sql::Connection* conn = nullptr;
  auto searching = db->try_read_for(ArchiveDb::Reader::listing, std::chrono::milliseconds(1000), conn);
  ASSERT_TRUE(searching && conn);
  std::thread t([&] { index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{}); });
  t.join();  // would hang here if the filing waited for the listing's connection
  // Counted once the search is over: the program never takes the writer's lock while it
  // holds a reader's, and the test keeps to the same order.
  searching.reset();
  EXPECT_EQ(rows(), 1);
  ListQuery q;
  q.limit = 5;
  EXPECT_NE(list_captures(q)->find(kU1), std::string::npos);
}

// An entry in the library's bin keeps its row while its file has gone to the system trash,
// so its library name is free on disk. A new capture that gets that name (the same second,
// a clock set back) is an entry of its own: live, without the binned entry's memo, pin and
// text, and the binned entry keeps its row.
TEST_F(FilingTest, ANewCaptureNeverTakesOverTheRowOfABinnedEntryWithItsName) {
  const std::int64_t now = now_epoch_ms();
  exec("BEGIN");
  for (int s = -2; s <= 120; ++s) {
    const std::int64_t ms = (now / 1000 + s) * 1000;
    const fs::path p = archive_month_dir("image", ms) / ("Lumivane-" + format_local_ms(ms, "%Y%m%d-%H%M%S") + ".png");
    exec(
        "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height, memo, pinned, "
        "ocr_status, ocr_text, deleted_at) VALUES ('binned-" +
        std::to_string(s + 2) + "', 'image', " +
        std::to_string(ms) + ", '" + p.string() + "', 1, 1, 'old memo', 1, 'done', 'old text', " +
        std::to_string(ms) + ")");
  }
  exec("COMMIT");
  const std::int64_t binned = rows();
  index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{});
  EXPECT_EQ(rows(), binned + 1) << "the new capture took over a binned entry's row";
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE uuid LIKE 'binned-%'"), binned);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE uuid = '" + std::string(kU1) +
                       "' AND deleted_at IS NULL AND memo IS NULL AND pinned = 0"),
            1);
  ListQuery q;
  q.limit = 5;
  EXPECT_EQ(listed_uuids(list_captures(q)), kU1) << "the new capture is not in the library";
}

// The new capture's copy does not share its file with the binned entry either: restoring
// that entry and deleting it for good sends its own file to the trash, never the new one.
TEST_F(FilingTest, ABinnedEntryRestoredAndDeletedNeverTakesTheNewCapturesFile) {
  const std::int64_t now = now_epoch_ms();
  exec("BEGIN");
  for (int s = -2; s <= 60; ++s) {
    const std::int64_t ms = (now / 1000 + s) * 1000;
    const fs::path p = archive_month_dir("image", ms) / ("Lumivane-" + format_local_ms(ms, "%Y%m%d-%H%M%S") + ".png");
    exec(
        "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height, memo, deleted_at) VALUES "
        "('binned-" +
        std::to_string(s + 2) + "', 'image', " + std::to_string(ms) + ", '" + p.string() +
        "', 1, 1, 'old memo', " + std::to_string(ms) + ")");
  }
  exec("COMMIT");
  index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{});
  const auto mine = scalar_text("SELECT archive_path FROM captures WHERE uuid = '" + std::string(kU1) + "'");
  ASSERT_TRUE(mine);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE archive_path = '" + *mine + "'"), 1)
      << "another entry names the new capture's file";
  const auto plain_of_mine = scalar_text("SELECT uuid FROM captures WHERE uuid LIKE 'binned-%' AND archive_path = '" +
                                         (fs::path(*mine).parent_path() / fs::path(*mine).filename().string().substr(0, 24)).string() +
                                         ".png'");
  ASSERT_TRUE(plain_of_mine) << *mine;
  ASSERT_TRUE(restore_capture(*plain_of_mine));
  ASSERT_TRUE(delete_capture(*plain_of_mine));
  ASSERT_TRUE(finalize_delete(*plain_of_mine));
  EXPECT_TRUE(fs::exists(*mine)) << "the new capture's file went with the old entry";
  EXPECT_EQ(lv::test::read_file(*mine).size(), png_of(4, 4).size());
}

// The start scan filed the copy while its own filing was between tries (it was not in the
// queue then): the filing takes that row over instead of making a second entry.
TEST_F(FilingTest, AFilingTakesOverTheRowTheScanMadeForItsCopy) {
  Outsider other(archive_db_path());
  other.hold();
  CaptureMeta m;
  m.source_app = "xterm";
  index_capture(kU1, source::Bytes{png_of(8, 6)}, m);
  other.release();
  const auto files = files_under(output::library_root() / "Images");
  ASSERT_EQ(files.size(), 1u);
  exec(
      "INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height) VALUES ('scan-made', "
      "'image', 1, '" +
      files[0].string() + "', 8, 6)");
  EXPECT_EQ(retry_pending_filings(), 1u);
  EXPECT_EQ(rows(), 1) << "the same file filed twice";
  EXPECT_EQ(scalar_text("SELECT source_app FROM captures WHERE uuid = '" + std::string(kU1) + "'"), "xterm");
}

// A capture saved where the user chose, whose library copy could not be written at once:
// the copy made later is of that capture, not of whatever the user saved under the same
// name since.
TEST_F(FilingTest, ALateCopyIsOfTheCaptureNotOfAFileSavedOverItSince) {
  const fs::path images = output::library_root() / "Images";
  lv::test::write_file(images, "in the way");
  const fs::path chosen = home.root() / "chosen.png";
  const auto first = png_of(7, 3, 10), second = png_of(9, 9, 250);
  write_bytes(chosen, first);
  CaptureMeta m;
  m.export_path = chosen.string();
  index_capture(kU1, source::Copy{chosen.string()}, m);
  ASSERT_EQ(pending_filing_count(), 1u);
  write_bytes(chosen, second);  // the next capture saved under the same name
  fs::remove(images);
  retry_pending_filings();
  auto path = scalar_text("SELECT archive_path FROM captures WHERE uuid = '" + std::string(kU1) + "'");
  if (path) {
    const auto kept = lv::test::read_file(*path);
    EXPECT_EQ(kept, std::string(first.begin(), first.end())) << "the entry holds the later capture's picture";
  }
}

// A saved capture whose file is gone before its library copy could be made: nothing is left
// waiting for a file that will never come back, and the log says why.
TEST_F(FilingTest, ACopyWhoseSourceIsGoneEndsWithItsReasonInsteadOfWaitingForever) {
  const fs::path images = output::library_root() / "Images";
  for (bool folder_blocked : {true, false}) {
    SCOPED_TRACE(folder_blocked);
    clear_pending_filings_for_test();
    if (folder_blocked) lv::test::write_file(images, "in the way");
    LogCapture log;
    const fs::path chosen = home.root() / "removed.png";
    CaptureMeta m;
    m.export_path = chosen.string();
    index_capture(kU1, source::Copy{chosen.string()}, m);
    EXPECT_EQ(pending_filing_count(), 0u);
    EXPECT_EQ(rows(), 0);
    bool told = false;
    for (const auto& l : log.lines())
      told |= l.rfind("warning|[archive] index_capture 실패(캡처 자체는 정상): ", 0) == 0 &&
              l.find("its source cannot be read") != std::string::npos;
    EXPECT_TRUE(told) << ::testing::PrintToString(log.lines());
    if (folder_blocked) fs::remove(images);
  }
}

// The listing's own connection, used before the index broke, finds old and new entries
// once the filing has made the index again.
TEST_F(FilingTest, TheListingsConnectionSearchesTheRebuiltIndex) {
  attach_readers(*db, archive_db_path());
  CaptureMeta old;
  old.source_title = "quarterly report draft";
  index_capture(kU1, source::Bytes{png_of(4, 4)}, old);
  ListQuery q;
  q.search = "quarterly";
  q.limit = 10;
  EXPECT_EQ(listed_uuids(list_captures(q)), kU1);
  for (const char* breakage : {"UPDATE captures_fts_data SET block = randomblob(40)", "DROP TABLE captures_fts"}) {
    SCOPED_TRACE(breakage);
    exec("DELETE FROM captures WHERE uuid <> '" + std::string(kU1) + "'");
    {
      Outsider other(archive_db_path());
      other.exec(breakage);
    }
    CaptureMeta fresh;
    fresh.source_title = "quarterly numbers";
    index_capture(kU2, source::Bytes{png_of(4, 4)}, fresh);
    EXPECT_EQ(pending_filing_count(), 0u);
    auto listed = list_captures(q);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_NE(listed->find(kU1), std::string::npos);
    EXPECT_NE(listed->find(kU2), std::string::npos);
  }
}

class SearchLimitTest : public BoundLibraryTest {};

TEST_F(SearchLimitTest, ASearchOverAThousandCharactersIsRefusedInTheInterfacesLanguage) {
  lv::states().emplace<lv::UiLang>();
  for (const char* lang : {"en", "ko"}) {
    lv::states().get<lv::UiLang>().lang.set(lang);
    std::string ok(1000, 'a');
    std::string hangul;
    for (int i = 0; i < 1000; ++i) hangul += "가";  // 1,000 characters of 3 bytes
    for (const auto& text : {ok, hangul}) {
      EXPECT_TRUE(invoke("list_captures", R"({"pinnedOnly":false,"search":")" + text + R"(","offset":0,"limit":5})").ok);
      EXPECT_TRUE(invoke("library_summary", R"({"pinnedOnly":false,"search":")" + text + R"("})").ok);
    }
    for (const char* cmd : {"list_captures", "library_summary"}) {
      auto r = invoke(cmd, R"({"pinnedOnly":false,"search":")" + ok + "a" + R"(","offset":0,"limit":5})");
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.body.find(std::string(lang) == "en" ? "longer than 1,000 characters" : "1,000자를 넘습니다"),
                std::string::npos)
          << r.body;
    }
  }
}

class LibraryOffTest : public BoundLibraryTest {
 protected:
  LibraryOffTest() { open_db = false; }
};

TEST_F(LibraryOffTest, ListingsAnswerWhyInTheInterfacesLanguage) {
  lv::states().emplace<lv::UiLang>();
  lv::states().get<lv::UiLang>().lang.set("en");
  for (const auto& [cmd, body] : std::vector<std::pair<std::string, std::string>>{
           {"list_captures", R"({"pinnedOnly":false,"offset":0,"limit":5})"}, {"library_summary", R"({"pinnedOnly":false})"}, {"recent_captures", R"({"limit":5})"}}) {
    auto r = invoke(cmd, body);
    EXPECT_FALSE(r.ok) << cmd << r.body;
    EXPECT_EQ(r.body.find("미초기화"), std::string::npos) << cmd << ": " << r.body;
    EXPECT_NE(r.body.find("The library is not available"), std::string::npos) << cmd << ": " << r.body;
  }
  lv::states().get<lv::UiLang>().lang.set("ko");
  EXPECT_NE(invoke("list_captures", R"({"pinnedOnly":false,"offset":0,"limit":5})").body.find("보관함을 사용할 수 없습니다"), std::string::npos);
}

}  // namespace
}  // namespace lv::archive::test
