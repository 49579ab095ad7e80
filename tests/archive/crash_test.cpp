#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "archive/db.h"
#include "archive/index.h"
#include "archive/setup.h"
#include "core/files.h"
#include "core/state_registry.h"
#include "imaging/image.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace lv::archive {
namespace {

std::int64_t count_rows() {
  auto c = open_archive_db();
  if (!c) return 0;
  sql::Statement st(*c, "SELECT COUNT(*) FROM captures");
  return st.step() ? st.get_int(0) : 0;
}

struct Row {
  std::string archive_path;
  std::optional<std::string> thumb_path;
};

std::map<std::string, Row> rows_by_uuid(ArchiveDb& db) {
  std::map<std::string, Row> out;
  auto l = db.lock();
  sql::Statement st(l.conn(), "SELECT uuid, archive_path, thumb_path FROM captures");
  while (st.step()) {
    Row r;
    r.archive_path = st.get_text(1);
    if (!st.is_null(2)) r.thumb_path = st.get_text(2);
    out.emplace(st.get_text(0), std::move(r));
  }
  return out;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  return out;
}

// A child indexing in a loop is killed at an arbitrary moment, several times over. Right
// after each kill no thumbnail may exist without its row (a thumbnail is written only once
// its row is in; a write in flight is a temporary file). After the next start (the library
// opened, its thumbnail pass run) the file is intact, every library file has its row,
// nothing temporary is left, and every entry has its whole thumbnail.
TEST(ArchiveCrash, KilledIndexerLeavesAConsistentLibrary) {
  lv::test::TempHome home;
  { ASSERT_TRUE(open_archive_db()); }
  std::size_t temps_left_by_kills = 0;
  const auto [thumb_w, thumb_h] = thumbnail_size(64, 48);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::int64_t before = count_rows();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(LV_CRASH_CHILD, LV_CRASH_CHILD, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Let it file some captures, then kill it mid-flight.
    const bool going = lv::test::eventually([&] { return count_rows() >= before + 5 + round * 3; });
    // A moment of its filing to kill it in, spread over the rounds (not a wait for anything).
    std::this_thread::sleep_for(std::chrono::microseconds(3000 + 1731 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(going) << "the child filed too few captures";
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;

    {
      auto c = open_archive_db();
      ASSERT_TRUE(c) << c.error();
      sql::Statement st(*c, "PRAGMA integrity_check");
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.get_text(0), "ok");
      ArchiveDb db(std::move(*c));
      auto rows = rows_by_uuid(db);
      for (const auto& p : files_in(thumbnails_dir())) {
        if (files::is_temp_name(p.filename().string())) {
          ++temps_left_by_kills;
          continue;
        }
        EXPECT_TRUE(rows.count(p.stem().string())) << "thumbnail without its row: " << p;
      }
    }

    // The next start.
    states().clear();
    ASSERT_TRUE(open_library({}));
    run_thumb_backfill();
    auto db = archive_db();
    ASSERT_TRUE(db);
    auto rows = rows_by_uuid(*db);
    EXPECT_GT(rows.size(), static_cast<std::size_t>(before));
    std::set<std::string> archive_paths;
    for (const auto& [uuid, r] : rows) archive_paths.insert(r.archive_path);
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(output::library_root())) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_TRUE(archive_paths.count(e.path().string())) << "file without its row: " << e.path();
    }
    EXPECT_TRUE(fs::is_empty(incoming_dir()));
    // At most the one capture in flight may have a row whose move had not happened.
    EXPECT_GE(files + 1, rows.size());

    std::size_t thumbs = 0;
    for (const auto& p : files_in(thumbnails_dir())) {
      ++thumbs;
      EXPECT_FALSE(files::is_temp_name(p.filename().string())) << "left over: " << p;
      EXPECT_TRUE(rows.count(p.stem().string())) << "thumbnail without its row: " << p;
    }
    for (const auto& [uuid, r] : rows) {
      if (!fs::exists(r.archive_path)) continue;  // the one in flight: nothing to show
      ASSERT_TRUE(r.thumb_path) << "entry without a thumbnail: " << uuid;
      EXPECT_EQ(fs::path(*r.thumb_path), thumbnail_path_for(uuid));
      std::string bytes = lv::test::read_file(*r.thumb_path);
      auto img = imaging::decode_jpeg(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      ASSERT_TRUE(img) << "not a whole thumbnail: " << *r.thumb_path << ": " << img.error();
      EXPECT_EQ(img->width, thumb_w);
      EXPECT_EQ(img->height, thumb_h);
    }
    EXPECT_LE(thumbs, rows.size());
    states().clear();
  }
  RecordProperty("thumbnail_temporary_files_left_by_kills", static_cast<int>(temps_left_by_kills));
}

}  // namespace
}  // namespace lv::archive
