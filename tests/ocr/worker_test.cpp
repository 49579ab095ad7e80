// The background worker on a fixture library, with scripted recognition.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "archive/fixture.h"
#include "archive/library_view.h"
#include "core/paths.h"
#include "ocr/lines.h"
#include "ocr/worker.h"
#include "platform/fake/fake_ocr.h"
#include "recording/state.h"

namespace lv::ocr {
namespace {

using archive::test::LogCapture;
using archive::test::png_of;
using platform::OcrRawLine;
using platform::fake::FakeOcr;

// The worker gets its engine from set_ocr_platform and its library from the base fixture, so no
// thread is needed: a test adds rows, calls run_ocr_pass itself and reads the row back.
class OcrWorker : public archive::test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    fake = std::make_shared<FakeOcr>();
    // The outer spaces are deliberate: a pass over this script has to store "Invoice total\nKRW
    // 42", which shows the trimming of each line.
    fake->scripts["ko"].lines = {{"  Invoice total  ", {{0, 10, 50, 20}}}, {"KRW 42 ", {{0, 40, 50, 20}}}};
    platform::set_ocr_platform(fake);
  }
  void TearDown() override {
    // The engine is set for the whole process, so it is taken out here, before the library goes,
    // or the next test would start with this one's script.
    platform::set_ocr_platform(nullptr);
    LibraryTest::TearDown();
  }
  // An image entry whose file is a real PNG.
  void add_image(const std::string& uuid, std::int64_t created_at) {
    auto path = add_row(uuid, created_at, 1);
    auto png = png_of(60, 30);
    lv::test::write_file(path, std::string(png.begin(), png.end()));
  }
  std::string status(const std::string& uuid) {
    // The result is dereferenced unchecked, so the row must exist. The uuid is pasted into the SQL
    // as it is and must hold no quote.
    return *scalar_text("SELECT ocr_status FROM captures WHERE uuid = '" + uuid + "'");
  }
  std::optional<std::string> text(const std::string& uuid) {
    // Stays optional so that a test can tell an entry without stored text from one whose text is
    // empty.
    return scalar_text("SELECT ocr_text FROM captures WHERE uuid = '" + uuid + "'");
  }
  // Entries the library search finds by the word (the listing's uuids).
  std::string found(const std::string& word) {
    archive::ListQuery q;
    q.search = word;
    q.limit = 50;
    return archive::test::listed_uuids(archive::list_captures(q));
  }

  std::shared_ptr<FakeOcr> fake;
  LogCapture log{kLogTarget};
};

// One pass handles one entry and takes the highest created_at first, hence 200 before 100.
// kAfterEntry reports that an entry was handled, kIdleWait that none was pending.
TEST_F(OcrWorker, NewestPendingFirstThenIdle) {
  add_image("older-entry", 100);
  add_image("newer-entry", 200);
  EXPECT_EQ(run_ocr_pass(), kAfterEntry);
  EXPECT_EQ(status("newer-entry"), "done");
  EXPECT_EQ(status("older-entry"), "pending");
  EXPECT_EQ(run_ocr_pass(), kAfterEntry);
  EXPECT_EQ(status("older-entry"), "done");
  EXPECT_EQ(run_ocr_pass(), kIdleWait);
  EXPECT_EQ(fake->recognized.size(), 4u);  // two entries, each read in Korean and English
}

TEST_F(OcrWorker, StoredTextIsTrimmedAndFoundByTheIndex) {
  // The words of SetUp with the second field of each line left empty: the stored text must come
  // out the same without it.
  fake->scripts["ko"].lines = {{"  Invoice total  ", {}}, {"KRW 42 ", {}}};
  add_image("abcdefghij", 1);
  // Older than the first entry, so the single pass below does not reach it. It would get the same
  // text, and the searches would then list both uuids.
  add_image("other", 0);
  EXPECT_EQ(found("Invoice"), "");
  run_ocr_pass();
  EXPECT_EQ(text("abcdefghij"), "Invoice total\nKRW 42");
  // 13 characters, the newline and 6 more make 20. The log cuts the uuid to its first eight
  // characters.
  EXPECT_TRUE(log.has("info|[ocr] done abcdefgh (20 chars)"));
  EXPECT_EQ(found("Invoice"), "abcdefghij");
  // The search word may end inside a word of the text and contain a space.
  EXPECT_EQ(found("KRW 4"), "abcdefghij");
}

TEST_F(OcrWorker, NoTextIsDoneWithTheEmptyText) {
  fake->scripts["ko"].lines.clear();
  add_image("blank", 1);
  run_ocr_pass();
  EXPECT_EQ(status("blank"), "done");
  // Asked in SQL to tell an empty text from NULL: a finished entry without text holds the former.
  EXPECT_EQ(scalar_int("SELECT ocr_text IS NOT NULL AND ocr_text = '' FROM captures"), 1);
  EXPECT_TRUE(log.has("info|[ocr] done blank (0 chars)"));  // a short uuid is logged whole
}

// Neither row has a file, so a worker that opened the file before looking at the media type would
// end in "failed". Two passes are needed, one for each entry.
TEST_F(OcrWorker, VideoAndGifAreSkippedWithoutTheirFiles) {
  add_row("video-entry", 2, 1, false, "video");
  add_row("gif-entry", 1, 1, false, "gif");
  run_ocr_pass();
  run_ocr_pass();
  EXPECT_EQ(status("video-entry"), "skipped");
  EXPECT_EQ(status("gif-entry"), "skipped");
  EXPECT_FALSE(text("video-entry"));
  EXPECT_TRUE(log.has("info|[ocr] skip video-en (video)"));
  EXPECT_TRUE(fake->decoded.empty());
}

// A failed entry is no longer pending, so the second pass finds nothing to do and the same error
// is not repeated on every pass.
TEST_F(OcrWorker, MissingFileFailsOnce) {
  add_row("missing-file", 1, 1, false);
  EXPECT_EQ(run_ocr_pass(), kAfterEntry);
  EXPECT_EQ(status("missing-file"), "failed");
  EXPECT_FALSE(text("missing-file"));
  EXPECT_TRUE(log.has("warning|[ocr] 원본 읽기 실패 missing-: No such file or directory"));
  EXPECT_EQ(run_ocr_pass(), kIdleWait);
}

// Opening a FIFO for reading normally blocks until a writer comes, and none does here: a worker
// that simply opened the path would hang the test.
TEST_F(OcrWorker, AFifoInTheFilesPlaceFailsWithoutWaiting) {
  auto path = add_row("fifo-entry", 1, 1, false);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  run_ocr_pass();
  EXPECT_EQ(status("fifo-entry"), "failed");
  EXPECT_TRUE(log.has("warning|[ocr] 원본 읽기 실패 fifo-ent: not a regular file"));
}

TEST_F(OcrWorker, EngineErrorFails) {
  fake->scripts["ko"].error = "boom";
  add_image("bad-image", 1);
  run_ocr_pass();
  EXPECT_EQ(status("bad-image"), "failed");
  EXPECT_TRUE(log.has("warning|[ocr] 인식 실패 bad-imag: recognize: boom"));
}

// Only this test registers a recording state. Recording holds the worker back and leaves the entry
// pending; Finalizing no longer does, so the entry is read before the recording is completely
// over.
TEST_F(OcrWorker, PausesWhileRecording) {
  auto rec = std::make_shared<recording::VideoRecordingState>();
  lv::states().manage(rec);
  add_image("during", 1);
  rec->status.set(recording::RecordingStatus::Recording);
  EXPECT_EQ(run_ocr_pass(), kRecordingPause);
  EXPECT_EQ(status("during"), "pending");
  rec->status.set(recording::RecordingStatus::Finalizing);
  EXPECT_EQ(run_ocr_pass(), kAfterEntry);
  EXPECT_EQ(status("during"), "done");
}

// Deleting sets only deleted_at and leaves ocr_status at pending, so clearing it is enough to
// bring the entry back into the queue.
TEST_F(OcrWorker, SoftDeletedEntriesWaitUntilRestored) {
  add_image("deleted", 1);
  exec("UPDATE captures SET deleted_at = 5 WHERE uuid = 'deleted'");
  EXPECT_EQ(run_ocr_pass(), kIdleWait);
  EXPECT_EQ(status("deleted"), "pending");
  exec("UPDATE captures SET deleted_at = NULL WHERE uuid = 'deleted'");
  run_ocr_pass();
  EXPECT_EQ(status("deleted"), "done");
}

TEST_F(OcrWorker, BrokenOrMissingLibrary) {
  add_image("entry", 1);
  // The order matters: the poisoned database must still be registered for the first pass to meet
  // its lock, and clearing the states then takes it away altogether. Both cases wait like an idle
  // worker instead of throwing.
  db->poison_for_test();
  EXPECT_EQ(run_ocr_pass(), kIdleWait);
  EXPECT_TRUE(log.has("warning|[ocr] pending 조회 실패: poisoned lock: another task failed inside"));
  lv::states().clear();
  EXPECT_EQ(run_ocr_pass(), kIdleWait);
  EXPECT_TRUE(log.has("warning|[ocr] pending 조회 실패: ArchiveDb 미초기화"));
  store_ocr_result("entry", "done", "x");  // nothing to write to, nothing logged
}

TEST_F(OcrWorker, FailedStatusStatementLeavesTheEntryPending) {
  add_image("stuck-entry", 2);
  add_image("waiting", 1);
  // The trigger makes every change of ocr_status fail. The newest entry therefore stays pending
  // and is picked again by the second pass, which gives two equal warnings and leaves "waiting"
  // unreached.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF ocr_status ON captures BEGIN SELECT RAISE(ABORT, 'read only'); END;");
  run_ocr_pass();
  run_ocr_pass();
  EXPECT_EQ(status("stuck-entry"), "pending");
  EXPECT_EQ(status("waiting"), "pending");
  int warnings = 0;
  for (auto& l : log.lines()) warnings += l == "warning|[ocr] 상태 갱신 실패 stuck-en: read only";
  EXPECT_EQ(warnings, 2);
}

TEST_F(OcrWorker, EarlierReadingsAreReadAgainOnce) {
  add_image("garbled", 3);
  add_image("too-tall", 2);
  add_row("a-video", 1, 1, false);
  // One row for each finished status: done and failed go back to pending, which makes the 2 below,
  // while skipped stays, as a video has no text to read.
  exec("UPDATE captures SET ocr_status = 'done', ocr_text = 'PRR RP RP' WHERE uuid = 'garbled'");
  exec("UPDATE captures SET ocr_status = 'failed' WHERE uuid = 'too-tall'");
  exec("UPDATE captures SET ocr_status = 'skipped', media_type = 'video' WHERE uuid = 'a-video'");
  EXPECT_EQ(queue_earlier_readings_again(), 2u);
  EXPECT_TRUE(std::filesystem::exists(paths::db_dir() / kReadingMarker));
  EXPECT_TRUE(log.has("info|[ocr] 이전 인식 결과 2건 다시 인식"));
  EXPECT_EQ(status("garbled"), "pending");
  EXPECT_EQ(status("too-tall"), "pending");
  EXPECT_EQ(status("a-video"), "skipped");
  EXPECT_EQ(found("PRR"), "garbled");  // searchable until the new text replaces it
  // Runs until a pass reports something other than a handled entry, so both queued entries are
  // read whatever their number of passes.
  while (run_ocr_pass() == kAfterEntry) {
  }
  EXPECT_EQ(text("garbled"), "Invoice total\nKRW 42");
  EXPECT_EQ(status("too-tall"), "done");
  EXPECT_EQ(found("PRR"), "");
  // Listed newest first: created_at 3 before 2.
  EXPECT_EQ(found("Invoice"), "garbled too-tall");
  // Once: the marker stands for the next start.
  EXPECT_EQ(queue_earlier_readings_again(), 0u);
  EXPECT_EQ(status("garbled"), "done");
}

TEST_F(OcrWorker, ReadingsOfThePreviousEngineAreReadAgain) {
  // A terminal capture read before cursor blocks were masked: its last line lost a word.
  add_image("terminal", 1);
  exec("UPDATE captures SET ocr_status = 'done', ocr_text = '_ you for helping' WHERE uuid = 'terminal'");
  // The folder has to exist first, since ofstream creates no folders and would fail silently. A
  // marker under an earlier name must not count as the current one, so the entry is queued once
  // and the second call finds the new marker.
  std::filesystem::create_directories(paths::db_dir());
  { std::ofstream(paths::db_dir() / "ocr-reading-2") << "images read by the one-block, profile-and-English engine\n"; }
  EXPECT_EQ(queue_earlier_readings_again(), 1u);
  EXPECT_EQ(status("terminal"), "pending");
  EXPECT_EQ(queue_earlier_readings_again(), 0u);
}

}  // namespace
}  // namespace lv::ocr
