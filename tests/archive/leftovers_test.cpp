#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "archive/db.h"
#include "archive/index.h"
#include "core/files.h"
#include "imaging/image.h"
#include "settings/decode.h"
#include "settings/fields.h"
#include "settings/store.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace lv::archive {
namespace {

std::size_t count_pngs(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".png") ++n;
  return n;
}

std::vector<fs::path> temp_files_under(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (files::is_temp_name(e.path().filename().string())) out.push_back(e.path());
  return out;
}

// A child that saves PNGs, settings and library entries in a loop is killed 50 times at
// arbitrary moments. After each kill, what the program does at its next start runs, and
// then nothing may be left over: no temporary file, no truncated PNG under a real name, no
// thumbnail without its row, a settings file that loads.
TEST(CrashLeftovers, FiftyKillsLeaveNothingOverAfterTheNextStart) {
  lv::test::TempHome home;
  const fs::path shots = home.root() / "shots";
  fs::create_directories(shots);
  { ASSERT_TRUE(open_archive_db()); }
  std::size_t temps_seen = 0;
  std::set<fs::path> whole;  // the saved files read back whole so far
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = count_pngs(shots);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Every other round saves only PNGs, large ones, to hit the middle of their writes.
      const char* mode = round % 2 ? "all" : "png";
      ::execl(LV_LEFTOVERS_CHILD, LV_LEFTOVERS_CHILD, shots.c_str(), mode, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const bool going = lv::test::eventually([&] { return count_pngs(shots) >= before + 1; });
    // A moment of its writing to kill it in, spread over the rounds (not a wait for anything).
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 997 * (round % 23)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(going) << "the child saved nothing";
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
    temps_seen += temp_files_under(home.root()).size();

    // The next start: settings load, library opening with its thumbnail sweep, and the save
    // folders' clean-up.
    settings::Settings loaded = settings::load_settings();
    auto c = open_archive_db();
    ASSERT_TRUE(c) << c.error();
    ArchiveDb db(std::move(*c));
    recover_incoming(db);
    sweep_thumbnail_leftovers(db);
    files::remove_stale_temps(shots);

    EXPECT_EQ(temp_files_under(home.root()), std::vector<fs::path>{});
    std::error_code ec;
    const fs::path config = settings::settings_file_path().parent_path();
    for (auto it = fs::directory_iterator(config, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      EXPECT_EQ(it->path().filename(), "settings.json") << "left over: " << it->path();
    // Once a save has reached the file, the file is always whole (a file that did not load
    // would have been moved aside above).
    if (fs::exists(settings::settings_file_path())) {
      EXPECT_TRUE(loaded.language == "ko" && loaded.shortcuts.tool_keys.size() == settings::fields::kMaxToolKeys)
          << "settings file lost its content";
    }
    // Saves take new names and never write over one another: each file is read once, in the
    // round after which it first stood there.
    for (auto& e : fs::directory_iterator(shots)) {
      if (!whole.insert(e.path()).second) continue;
      std::string bytes = lv::test::read_file(e.path());
      auto img = imaging::decode_image(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      ASSERT_TRUE(img) << "not a whole PNG: " << e.path() << ": " << img.error();
      EXPECT_TRUE(img->width == 640 || img->width == 1024) << e.path();
    }
    std::set<std::string> uuids;
    {
      auto l = db.lock();
      sql::Statement st(l.conn(), "SELECT uuid FROM captures");
      while (st.step()) uuids.insert(st.get_text(0));
    }
    ec.clear();
    for (auto it = fs::directory_iterator(thumbnails_dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      EXPECT_TRUE(uuids.count(it->path().stem().string())) << "thumbnail without its row: " << it->path();
  }
  RecordProperty("temporary_files_left_by_kills", static_cast<int>(temps_seen));
}

}  // namespace
}  // namespace lv::archive
