#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "archive/db.h"
#include "archive/index.h"
#include "support/temp_home.h"

namespace lv::archive {
namespace {

std::int64_t count_rows() {
  auto c = open_archive_db();
  if (!c) return 0;
  sql::Statement st(*c.value, "SELECT COUNT(*) FROM captures");
  return st.step() ? st.get_int(0) : 0;
}

// A child indexing in a loop is killed at an arbitrary moment, several times over. After
// each kill the file must be intact and every library file must have its row.
TEST(ArchiveCrash, KilledIndexerLeavesAConsistentLibrary) {
  lv::test::TempHome home;
  { ASSERT_TRUE(open_archive_db()); }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::int64_t before = count_rows();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(LV_CRASH_CHILD, LV_CRASH_CHILD, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Let it file some captures, then kill it mid-flight.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_rows() < before + 5 + round * 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * round + 3));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;

    auto c = open_archive_db();
    ASSERT_TRUE(c) << c.error;
    {
      sql::Statement st(*c.value, "PRAGMA integrity_check");
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.get_text(0), "ok");
    }
    ArchiveDb db(std::move(*c.value));
    recover_incoming(db);
    std::set<std::string> rows;
    {
      auto l = db.lock();
      sql::Statement st(l.conn(), "SELECT archive_path FROM captures");
      while (st.step()) rows.insert(st.get_text(0));
    }
    EXPECT_GT(rows.size(), static_cast<std::size_t>(before));
    std::size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(output::library_root())) {
      if (!e.is_regular_file()) continue;
      ++files;
      EXPECT_TRUE(rows.count(e.path().string())) << "file without its row: " << e.path();
    }
    EXPECT_TRUE(fs::is_empty(incoming_dir()));
    // At most the one capture in flight may have a row whose move had not happened.
    EXPECT_GE(files + 1, rows.size());
  }
}

}  // namespace
}  // namespace lv::archive
