// One row whose values do not have their column's type, read by every reader of the
// library's rows: each skips and logs it and goes on with the others.
#include <gtest/gtest.h>

#include "archive/cleanup.h"
#include "archive/fixture.h"
#include "archive/library_ops.h"
#include "archive/library_view.h"
#include "archive/rows.h"
#include "archive/setup.h"
#include "ocr/worker.h"
#include "platform/fake/fake_ocr.h"

namespace lv::archive::test {
namespace {

class BadRows : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ocr = std::make_shared<lv::platform::fake::FakeOcr>();
    // Newest first: the two bad rows stand before the good one in every newest-first reader.
    for (auto [uuid, at] : {std::pair{"good", 1}, std::pair{"wide", 2}, std::pair{"blob", 3}}) {
      auto path = add_row(uuid, at, 1);
      auto png = png_of(40, 30);
      lv::test::write_file(path, std::string(png.begin(), png.end()));
    }
    exec("UPDATE captures SET archive_path = CAST(archive_path AS BLOB) WHERE uuid = 'blob'");
    exec("UPDATE captures SET width = 'wide' WHERE uuid = 'wide'");
  }
  // Rows logged as skipped since the last call.
  long skipped() {
    auto lines = log.lines();
    auto n = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("warning|[archive] 읽을 수 없는 행 건너뜀: Invalid column type ", 0) == 0;
    });
    auto out = n - seen;
    seen = n;
    return out;
  }
  std::string status(const std::string& uuid) {
    return scalar_text("SELECT ocr_status FROM captures WHERE uuid = '" + uuid + "'").value_or("?");
  }

  std::shared_ptr<lv::platform::fake::FakeOcr> ocr;
  LogCapture log;
  long seen = 0;
};

TEST_F(BadRows, EveryReaderSkipsAndLogsTheRowAndReadsTheRest) {
  auto listed = [](const Result<std::string>& r) { return listed_uuids(r); };
  // The listings of the library page and the main window: both bad rows skipped.
  EXPECT_EQ(listed(list_captures({std::nullopt, false, std::nullopt, 0, 100})), "good");
  EXPECT_EQ(skipped(), 2);
  EXPECT_EQ(listed(recent_captures(10)), "good");
  EXPECT_EQ(skipped(), 2);

  // Readers that do not read the width keep that row.
  auto usage = archive_usage();
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_NE(usage->find("\"count\":2}"), std::string::npos) << *usage;
  EXPECT_EQ(skipped(), 1);
  auto candidates = scan_cleanup_candidates(*db, {});
  ASSERT_TRUE(candidates) << candidates.error();
  EXPECT_EQ(candidates->size(), 2u);
  EXPECT_EQ(skipped(), 1);

  run_thumb_backfill();
  EXPECT_EQ(skipped(), 1);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM captures WHERE thumb_path IS NOT NULL"), 2);

  // The recognition worker: the bad row is logged once and marked failed, so the older
  // entries behind it are read and later passes do not meet it again.
  for (int pass = 0; pass < 5 && lv::ocr::run_ocr_pass(*ocr) != lv::ocr::kIdleWait; ++pass) {
  }
  EXPECT_EQ(status("blob"), "failed");
  EXPECT_NE(status("wide"), "pending");
  EXPECT_NE(status("good"), "pending");
  EXPECT_EQ(skipped(), 1);
  EXPECT_EQ(lv::ocr::run_ocr_pass(*ocr), lv::ocr::kIdleWait);
  EXPECT_EQ(skipped(), 0);

  // Rows the clean-up removed: the sweep reads them the same way.
  exec("UPDATE captures SET deleted_at = " + std::to_string(now_epoch_ms()) + ", deleted_by = 'auto'");
  auto swept = sweep_auto_cleaned_rows(*db, thumbnails_dir(), now_epoch_ms());
  ASSERT_TRUE(swept) << swept.error();
  EXPECT_EQ(*swept, 2u);  // good and wide come back: their files are there
  EXPECT_EQ(skipped(), 1);
}

}  // namespace
}  // namespace lv::archive::test
