/*
 * Files captures into a library under a temporary HOME and checks what is left behind: the row,
 * the library file, the thumbnail and the recorded event. The calls to index_capture yield no
 * result to test, so success and failure are read from those places and from the count of pending
 * filings. A bytes source ends as a new file under Images, while an in-place source keeps its file
 * and gets a row pointing at it. Interrupted work is covered too: waiting filings are retried, and
 * leftover .part copies are settled by recovery, after which a scan gives a recovered picture its
 * row.
 */
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "archive/cleanup.h"
#include "archive/filing.h"
#include "archive/index.h"
#include "core/uuid.h"
#include "fixture.h"

namespace lv::archive::test {
namespace {

class IndexTest : public LibraryTest {};

// Regular files at any depth below root. A missing root gives an empty list, so a test can assert
// that nothing was filed without knowing whether the folder was ever made.
std::vector<fs::path> library_files(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(root)) return out;
  // ec covers opening the root: on failure the loop has nothing to walk and the list stays empty.
  for (auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

TEST_F(IndexTest, BytesAreFiledWithThumbnailRowAndEvent) {
  CaptureMeta m;
  m.width = 1920;
  m.height = 1080;
  m.capture_kind = "region";
  m.scale_factor = 1.5;
  m.source_title = "설계 문서 — Editor";
  auto png = png_of(1920, 1080);
  index_capture(kU1, source::Bytes{png}, m);

  auto path = scalar_text(std::string("SELECT archive_path FROM captures WHERE uuid = '") + kU1 + "'");
  ASSERT_TRUE(path);
  // The file lies one folder below Images, so the grandparent is compared and the test does not
  // depend on that folder's name.
  EXPECT_EQ(fs::path(*path).parent_path().parent_path(), output::library_root() / "Images");
  EXPECT_EQ(fs::path(*path).filename().string().rfind("Lumivane-", 0), 0u);
  EXPECT_EQ(lv::test::read_file(*path).size(), png.size());
  EXPECT_EQ(scalar_int("SELECT file_size FROM captures"), static_cast<std::int64_t>(png.size()));
  EXPECT_EQ(*scalar_text("SELECT ocr_status FROM captures"), "pending");
  EXPECT_EQ(*scalar_text("SELECT thumb_path FROM captures"), thumbnail_path_for(kU1).string());

  auto jpeg = lv::test::read_file(thumbnail_path_for(kU1));
  auto img = lv::imaging::decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 360);
  // The longer side becomes 360, so the height is 1080 * 360 / 1920 = 202.5, rounded up to 203.
  EXPECT_EQ(img->height, 203);

  // The payload is a JSON string, so the quotes are part of the expected text; comparing the whole
  // list also rules out a second event.
  EXPECT_EQ(events(), std::vector<std::string>{std::string("\"") + kU1 + "\""});
  EXPECT_TRUE(fs::is_empty(incoming_dir()));
}

// The save road hands over the pixels with the bytes: the thumbnail is made from them, the
// library file is the bytes. (Pixels that differ from the bytes show which one was used.)
TEST_F(IndexTest, PixelsInHandMakeTheThumbnailWithoutDecodingTheBytes) {
  // The bytes hold red 200, green 100, blue 50; the pixels below hold 10, 220, 30. No channel is
  // close enough to be mistaken for the other source.
  auto png = png_of(64, 32, 200);
  auto picture = std::make_shared<lv::imaging::Image>(64, 32);
  for (std::size_t i = 0; i < picture->rgba.size(); i += 4) {
    picture->rgba[i] = 10, picture->rgba[i + 1] = 220, picture->rgba[i + 2] = 30;
    picture->rgba[i + 3] = 255;
  }
  CaptureMeta m;
  m.width = 64;
  m.height = 32;
  index_capture(kU1, source::Bytes{png, picture}, m);
  auto path = scalar_text("SELECT archive_path FROM captures");
  ASSERT_TRUE(path);
  EXPECT_EQ(lv::test::read_file(*path), std::string(png.begin(), png.end()));
  auto jpeg = lv::test::read_file(thumbnail_path_for(kU1));
  auto img = lv::imaging::decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 360);
  EXPECT_EQ(img->height, 180);
  // The centre of the 360x180 thumbnail. JPEG is lossy, hence the tolerance of 8 per channel.
  const auto* px = img->pixel(180, 90);
  EXPECT_NEAR(px[0], 10, 8);
  EXPECT_NEAR(px[1], 220, 8);
  EXPECT_NEAR(px[2], 30, 8);
}

// Small pictures are enlarged as well: 100x50 gives 360x180. For 10000x1 the short side would be
// 0.036, but it is held at 1 so that the thumbnail keeps a valid size.
TEST(ThumbnailSize, FitsTheLongerSideTo360) {
  struct {
    int w, h, tw, th;
  // clang-format off
  } cases[] = {{1920, 1080, 360, 203}, {100, 50, 360, 180}, {300, 1200, 90, 360},
               {360, 360, 360, 360}, {10000, 1, 360, 1}, {1, 1, 360, 360}};
  // clang-format on
  for (auto& c : cases) {
    auto [w, h] = thumbnail_size(c.w, c.h);
    EXPECT_EQ(w, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.th) << c.w << "x" << c.h;
  }
}

TEST_F(IndexTest, TransparentPixelsKeepTheirStoredColour) {
  // Alpha 0 everywhere over the colour 255, 100, 50.
  auto png = png_of(20, 20, 255, 0);
  auto t = thumbnail_from_bytes(png, kU1);
  ASSERT_TRUE(t) << t.error();
  auto jpeg = lv::test::read_file(*t);
  auto img = lv::imaging::decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  ASSERT_TRUE(img);
  // Blending onto black would pull red down to 0 and fail here; blending onto white would lift
  // blue to 255 and fail the next check. Both are needed to show that alpha was ignored.
  EXPECT_GT(img->rgba[0], 230);  // red stays red, not blended to black or white
  EXPECT_LT(img->rgba[2], 90);
}

TEST_F(IndexTest, BytesThatAreNotAnImageGiveADecodeError) {
  // Callers can tell a decoding failure by the "decode: " prefix; the rest of the message is left
  // open here.
  auto t = thumbnail_from_bytes({1, 2, 3, 4}, kU1);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().rfind("decode: ", 0), 0u) << t.error();
}

TEST_F(IndexTest, HugeDeclaredPngIsRefusedBeforeDecoding) {
  auto png = png_of(1, 1);
  // Patch the header's width and height to 65536 x 65536 (2^32 pixels).
  png[16] = 0;
  png[17] = 1;
  png[18] = 0;
  png[19] = 0;
  png[20] = 0;
  png[21] = 1;
  png[22] = 0;
  png[23] = 0;
  auto t = thumbnail_from_bytes(png, kU1);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "decode: image too large");
}

TEST_F(IndexTest, BytesThatAreNotPngAreNotFiled) {
  CaptureMeta m;
  // A genuine GIF signature, so the refusal is about the format and not about random bytes. No
  // row, file or event may result.
  index_capture(kU1, source::Bytes{{'G', 'I', 'F', '8', '9', 'a'}}, m);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures"), 0);
  EXPECT_TRUE(library_files(output::library_root()).empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(IndexTest, SameSecondGetsNumberedNames) {
  fs::path dir = home.root() / "names";
  fs::create_directories(dir);
  std::int64_t t = 1767225600123;
  // The stem is built with the same local-time formatting as the name under test, so the machine's
  // time zone does not matter. It stops at whole seconds, which is why captures within one second
  // compete for it.
  std::string stem = "Lumivane-" + format_local_ms(t, "%Y%m%d-%H%M%S");
  EXPECT_EQ(unique_archive_path(dir, t, "png").filename(), stem + ".png");
  lv::test::write_file(dir / (stem + ".png"), "x");
  EXPECT_EQ(unique_archive_path(dir, t, "png").filename(), stem + "-001.png");
  for (int i = 1; i <= 999; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "-%03d", i);
    lv::test::write_file(dir / (stem + n + ".png"), "x");
  }
  // With the plain name and -001 to -999 all taken, the full millisecond time becomes the suffix.
  EXPECT_EQ(unique_archive_path(dir, t, "png").filename(), stem + "-1767225600123.png");
}

TEST_F(IndexTest, ConcurrentIndexingsInOneSecondKeepTheirOwnFiles) {
  std::vector<std::thread> ts;
  std::vector<std::string> uuids;
  // All uuids are in place before the first thread starts: the threads read the vector by
  // reference, and a push_back meanwhile could move its storage.
  for (int i = 0; i < 6; ++i) uuids.push_back(lv::uuid_v4());
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&, i] {
      // i is captured by value because the loop goes on changing it; it also gives each picture
      // its own red value.
      CaptureMeta m;
      m.width = 4;
      m.height = 4;
      index_capture(uuids[i], source::Bytes{png_of(4, 4, static_cast<std::uint8_t>(i))}, m);
    });
  for (auto& t : ts) t.join();
  // Distinct paths and the file count are both checked: two rows sharing a path, or one file
  // overwriting another, would leave fewer than 6. This holds even if the threads straddle a
  // second.
  EXPECT_EQ(scalar_int("SELECT COUNT(DISTINCT archive_path) FROM captures"), 6);
  EXPECT_EQ(library_files(output::library_root() / "Images").size(), 6u);
}

TEST_F(IndexTest, CopySourceStaysAndRecordingStaysInPlace) {
  fs::path saved = home.root() / "Desktop" / "shot.png";
  auto png = png_of(8, 8);
  lv::test::write_file(saved, std::string(png.begin(), png.end()));
  CaptureMeta m;
  m.export_path = saved.string();
  index_capture(kU1, source::Copy{saved}, m);
  EXPECT_TRUE(fs::exists(saved));
  // No frame was passed with this copy, and its row is filed without a thumbnail.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE thumb_path IS NULL"), 1);

  fs::path rec = home.root() / "rec.mp4";
  lv::test::write_file(rec, "mp4data");
  CaptureMeta v;
  v.media_type = "video";
  v.duration_ms = 1500;
  v.has_audio = true;
  // The second value of InPlace is the creation time, and it reaches created_at unchanged instead
  // of the time of filing.
  index_capture(kU2, source::InPlace{rec, 1700000000000}, v);
  EXPECT_EQ(*scalar_text(std::string("SELECT archive_path FROM captures WHERE uuid='") + kU2 + "'"), rec.string());
  EXPECT_EQ(scalar_int(std::string("SELECT created_at FROM captures WHERE uuid='") + kU2 + "'"), 1700000000000);
  EXPECT_EQ(scalar_int(std::string("SELECT has_audio FROM captures WHERE uuid='") + kU2 + "'"), 1);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(IndexTest, ShortThumbFrameLeavesNoThumbnailButTheRowIsFiled) {
  fs::path rec = home.root() / "rec.gif";
  lv::test::write_file(rec, "GIF89a");
  CaptureMeta v;
  v.media_type = "gif";
  // A 4x4 frame needs 4 * 4 * 4 = 64 bytes and this one has 63. Reading it as declared would run
  // past its end, so the frame is dropped while the row is still written.
  ThumbFrame f{std::vector<std::uint8_t>(4 * 4 * 4 - 1, 0), 4, 4};
  index_capture(kU1, source::InPlace{rec, 5}, v, f);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE thumb_path IS NULL"), 1);

  // A longer frame is used; BGRA becomes RGBA.
  std::vector<std::uint8_t> px(2 * 2 * 4 + 8, 0);
  // The buffer has 24 bytes where a 2x2 frame needs 16; the surplus 8 are tolerated. Byte 0 of
  // each pixel is blue in BGRA order.
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    px[i] = 255;
    px[i + 3] = 255;
  }  // blue
  // rec2.gif is not written to disk: the thumbnail comes from the frame alone.
  index_capture(kU2, source::InPlace{home.root() / "rec2.gif", 6}, v, ThumbFrame{px, 2, 2});
  auto jpeg = lv::test::read_file(thumbnail_path_for(kU2));
  auto img = lv::imaging::decode_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  ASSERT_TRUE(img);
  // Blue must now be at index 2, the RGBA place. Without the swap the picture would come out red
  // and both checks would fail.
  EXPECT_GT(img->rgba[2], 200);
  EXPECT_LT(img->rgba[0], 60);
}

TEST_F(IndexTest, RepeatedUuidFailsAtTheInsertAndKeepsBothCopies) {
  CaptureMeta m;
  index_capture(kU1, source::Bytes{png_of(4, 4)}, m);
  index_capture(kU1, source::Bytes{png_of(4, 4)}, m);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures"), 1);
  // Nothing the user made goes because its row could not be written; it is not retried
  // under the same uuid either.
  EXPECT_EQ(library_files(output::library_root() / "Images").size(), 2u);
  EXPECT_EQ(pending_filing_count(), 0u);
  EXPECT_TRUE(fs::exists(thumbnail_path_for(kU1)));  // belongs to the existing row
  // The failed second filing announces nothing, so listeners hear of the uuid once.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(IndexTest, RepeatedUuidNeverReplacesTheEntrysThumbnail) {
  CaptureMeta m;
  // A 40x40 picture gives a 360x360 thumbnail and the later 80x20 one a 360x90, in another colour,
  // so a replacement would surely change the bytes compared below.
  index_capture(kU1, source::Bytes{png_of(40, 40, 200)}, m);
  const std::string first = lv::test::read_file(thumbnail_path_for(kU1));
  index_capture(kU1, source::Bytes{png_of(80, 20, 10)}, m);  // another picture, same uuid
  EXPECT_EQ(lv::test::read_file(thumbnail_path_for(kU1)), first);
  // The refused thumbnail must not linger under a temporary name either: the entry's own file is
  // the sole one allowed in the folder.
  for (auto& e : fs::directory_iterator(thumbnails_dir()))
    EXPECT_EQ(e.path().filename(), thumbnail_path_for(kU1).filename()) << "left over: " << e.path();
}

TEST_F(IndexTest, ThumbnailsWithoutARowAndTemporaryFilesGoAtStart) {
  CaptureMeta m;
  index_capture(kU1, source::Bytes{png_of(4, 4)}, m);
  lv::test::write_file(thumbnail_path_for(kU2), "orphan");
  // This name carries kU1, which does have a row; being a temporary file is enough for it to go.
  lv::test::write_file(thumbnails_dir() / ("." + std::string(kU1) + ".jpg.lvtmp-0a1b2c3d"), "part");
  lv::test::write_file(thumbnails_dir() / "notes.txt", "kept");
  // The two are the orphan and the temporary file. notes.txt fits neither naming pattern, so it is
  // neither removed nor counted.
  EXPECT_EQ(sweep_thumbnail_leftovers(*db), 2u);
  EXPECT_TRUE(fs::exists(thumbnail_path_for(kU1)));
  EXPECT_FALSE(fs::exists(thumbnail_path_for(kU2)));
  EXPECT_TRUE(fs::exists(thumbnails_dir() / "notes.txt"));
}

TEST_F(IndexTest, ALinkedThumbnailFolderIsNeverSweptNorIsALinkedDatabaseOpened) {
  // The thumbnail folder replaced by a link to a folder of other files named like thumbnails.
  const fs::path elsewhere = home.root() / "elsewhere";
  // kU2 has no row, so a sweep that followed the link would take this file for an orphan and
  // delete it.
  lv::test::write_file(elsewhere / (std::string(kU2) + ".jpg"), "not ours");
  std::error_code ec;
  // The real folder has to go first, since a link cannot be created over an existing path.
  fs::remove_all(thumbnails_dir(), ec);
  fs::create_directories(thumbnails_dir().parent_path());
  fs::create_directory_symlink(elsewhere, thumbnails_dir());
  EXPECT_EQ(sweep_thumbnail_leftovers(*db), 0u);
  EXPECT_TRUE(fs::exists(elsewhere / (std::string(kU2) + ".jpg")));

  // A database file that is a link is refused before anything is written through it.
  const fs::path target = home.root() / "other.db";
  const fs::path linked = home.root() / "dbdir" / "index.db";
  fs::create_directories(linked.parent_path());
  // The link dangles: its target does not exist. Opening through it would create other.db, so its
  // absence afterwards shows that the refusal came first.
  fs::create_symlink(target, linked);
  auto c = open_archive_db_at(linked);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "open db: " + linked.string() + " is a symbolic link");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target.string() + "-wal"));
}

TEST_F(IndexTest, InPlaceFileStaysWhenTheInsertFails) {
  fs::path rec = home.root() / "rec.mp4";
  lv::test::write_file(rec, "data");
  CaptureMeta v;
  v.media_type = "video";
  index_capture(kU1, source::InPlace{rec, 1}, v);
  // The same uuid again makes the insert fail. The recording was not copied, so cleaning up after
  // the failure by deleting the file would lose the user's original.
  index_capture(kU1, source::InPlace{rec, 1}, v);
  EXPECT_TRUE(fs::exists(rec));
}

TEST_F(IndexTest, PoisonedLockKeepsTheCopyForLater) {
  db->poison_for_test();
  index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{});
  EXPECT_EQ(library_files(output::library_root() / "Images").size(), 1u);
  // Unlike a repeated uuid, which leaves no pending filing, an unusable lock says nothing against
  // the entry itself, so it is queued. Thumbnail and event are absent until the row exists.
  EXPECT_EQ(pending_filing_count(), 1u);
  EXPECT_FALSE(fs::exists(thumbnail_path_for(kU1)));
  EXPECT_TRUE(events().empty());
}

TEST_F(IndexTest, UuidThatIsNotHexIsRefused) {
  // The uuid becomes part of file names such as the thumbnail's, so one with path parts could lead
  // out of the library folders. It is refused before any file is written there.
  index_capture("../../evil", source::Bytes{png_of(4, 4)}, CaptureMeta{});
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures"), 0);
  EXPECT_TRUE(library_files(output::library_root()).empty());
  EXPECT_TRUE(library_files(thumbnails_dir()).empty());
}

class IndexWithoutDbTest : public LibraryTest {
 protected:
  // Set in the constructor because SetUp, which reads open_db, runs after it.
  IndexWithoutDbTest() { open_db = false; }
};

TEST_F(IndexWithoutDbTest, WithoutTheDatabaseTheCopyWaitsAndIsFiledOnceItOpens) {
  index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{});
  EXPECT_EQ(library_files(output::library_root() / "Images").size(), 1u);
  EXPECT_EQ(pending_filing_count(), 1u);
  EXPECT_TRUE(events().empty());
  // The retry opens the library itself.
  EXPECT_EQ(retry_pending_filings(), 1u);
  ASSERT_TRUE(archive_db());
  // The fixture's db is still null here since open() did not run; the SQL helpers lock through it,
  // so it must take over the connection the retry registered.
  db = archive_db();
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE uuid = '" + std::string(kU1) + "'"), 1);
  EXPECT_TRUE(fs::exists(thumbnail_path_for(kU1)));
  EXPECT_EQ(events(), std::vector<std::string>{"\"" + std::string(kU1) + "\""});
}

// The library opened again by a waiting filing, while another capture's copy is being
// written in .incoming: that copy, whole or half written, is left to its own filing.
TEST_F(IndexWithoutDbTest, OpeningTheLibraryLaterLeavesTheCopiesBeingWrittenAlone) {
  // Leaves one filing waiting, which gives the retry below a reason to open the library.
  index_capture(kU1, source::Bytes{png_of(4, 4)}, CaptureMeta{});
  ASSERT_EQ(pending_filing_count(), 1u);
  const auto whole = png_of(3, 3);
  const fs::path half = incoming_dir() / "44444444-4444-4444-8444-444444444444.part";
  const fs::path done = incoming_dir() / "55555555-5555-4555-8555-555555555555.part";
  // Twenty bytes are too few for a whole picture. Start-up recovery would drop such a part, so its
  // survival shows that a later opening does not run that cleanup.
  lv::test::write_file(half, std::string(whole.begin(), whole.begin() + 20));
  lv::test::write_file(done, std::string(whole.begin(), whole.end()));
  EXPECT_EQ(retry_pending_filings(), 1u);
  ASSERT_TRUE(archive_db());
  EXPECT_EQ(lv::test::read_file(half), std::string(whole.begin(), whole.begin() + 20));
  EXPECT_EQ(lv::test::read_file(done), std::string(whole.begin(), whole.end()));
}

TEST_F(IndexTest, IncomingCopyIsFinishedOrDroppedAtStart) {
  // A committed row whose move never happened, and a partial copy without a row.
  fs::create_directories(incoming_dir());
  // The month folder is not created by the test, so recovery has to make it before moving the
  // copy.
  std::string target = (output::library_root() / "Images" / "2026-01" / "Lumivane-x.png").string();
  exec(std::string("INSERT INTO captures (uuid, media_type, created_at, archive_path, width, height) VALUES ('") +
       kU1 + "', 'image', 1, '" + target + "', 1, 1)");
  // The content is not a real picture. A part whose uuid has a row is moved to that row's
  // archive_path without having to decode.
  lv::test::write_file(incoming_dir() / (std::string(kU1) + ".part"), "png");
  lv::test::write_file(incoming_dir() / (std::string(kU2) + ".part"), "partial");
  // A whole picture without a row is not lost: it goes into the library for the start scan.
  const auto whole = png_of(3, 3);
  const char* kU3 = "33333333-3333-4333-8333-333333333333";
  lv::test::write_file(incoming_dir() / (std::string(kU3) + ".part"), std::string(whole.begin(), whole.end()));
  // Must run before the scan below: it moves the rowless picture out of the incoming folder to
  // where the scan looks. Three parts go in, 2 are counted, and none stays behind.
  EXPECT_EQ(recover_incoming(*db), 2u);
  EXPECT_EQ(lv::test::read_file(target), "png");
  EXPECT_TRUE(fs::is_empty(incoming_dir()));
  EXPECT_EQ(file_unfiled_library_files(*db), 1u);
  // No metadata came with the recovered picture, so its 3x3 size must have been read from the
  // file. The row inserted above is 1x1 and cannot match.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE width = 3 AND height = 3 AND media_type = 'image'"), 1);
}

}  // namespace
}  // namespace lv::archive::test
