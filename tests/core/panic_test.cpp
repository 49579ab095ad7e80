/*
 * Checks how a failure becomes a record in panic.log and what happens to the thread afterwards. On
 * a thread not marked by set_main_thread(), panic() appends its record and throws PanicUnwind,
 * which run_guarded() turns into a false result. On the marked thread it ends the process with
 * code 101, as does an exception that nobody catches once the hook is installed.
 */
#include "core/panic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "core/paths.h"
#include "support/temp_home.h"

namespace lv {
namespace {

TEST(PanicRecord, LayoutIsTimeLocationMessageTraceAndRawFrames) {
  // The trace ends with its own newline and the record adds another, which makes the blank line
  // before the raw frames heading.
  std::string r = panic_hook::format_record("2026-12-15 03:26:15.042", "src/a.cpp:10:5", "boom",
                                            "bt-line\n", "   0: lumivane+0x10\n");
  EXPECT_EQ(r,
            "2026-12-15 03:26:15.042 PANIC at src/a.cpp:10:5: boom\nbt-line\n\n"
            "raw frames (module+rva):\n   0: lumivane+0x10\n");
  // An empty raw trace ends the record right after the heading.
  EXPECT_TRUE(panic_hook::format_record("t", "l", "m", "", "")
                  .ends_with("\nraw frames (module+rva):\n"));
}

TEST(PanicRecord, LocationIsFileLineColumn) {
  auto loc = std::source_location::current();
  std::string text = panic_hook::location_text(loc);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(.*panic_test\.cpp:\d+:\d+)"))) << text;
}

TEST(Panic, WorkerPanicWritesRecordIntoFreshFolderAndProcessGoesOn) {
  test::TempHome home;
  auto log = paths::logs_dir() / "panic.log";
  // The folder must be missing at this point, or the test would not show that panic() creates it.
  ASSERT_FALSE(std::filesystem::exists(paths::logs_dir()));

  bool unwound = false;
  std::thread t([&] {
    // Caught inside the thread, because an exception leaving a std::thread function calls
    // std::terminate.
    try {
      panic("worker failed: 42");
    } catch (const PanicUnwind& u) {
      unwound = (u.message == "worker failed: 42");
    }
  });
  t.join();
  EXPECT_TRUE(unwound);

  std::string text = test::read_file(log);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} PANIC at .*panic_test\.cpp:\d+:\d+: worker failed: 42\n)")))
      << text;
  EXPECT_NE(text.find("\nraw frames (module+rva):\n"), std::string::npos);
  EXPECT_NE(text.find(": core_tests+0x"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Panic, RecordsAppendAndAnUnwritableFolderLosesOnlyTheRecord) {
  test::TempHome home;
  EXPECT_TRUE(run_guarded("a", [] { panic("first"); }) == false);
  EXPECT_TRUE(run_guarded("b", [] { panic("second"); }) == false);
  std::string text = test::read_file(paths::logs_dir() / "panic.log");
  EXPECT_LT(text.find("first"), text.find("second"));

  // A file where the folder should be: the record is dropped, the caller still unwinds.
  test::TempHome blocked;
  test::write_file(paths::logs_dir().parent_path() / "x", "");
  std::filesystem::remove_all(paths::logs_dir());
  test::write_file(paths::logs_dir(), "not a folder");
  EXPECT_THROW(panic("lost"), PanicUnwind);
}

TEST(PanicDeathTest, MainThreadPanicEndsTheProcessWith101) {
  // This style runs the test binary anew for the child, so set_main_thread() marks a thread there
  // and panics in the parent process still unwind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_main_thread();
        panic("main failed");
      },
      testing::ExitedWithCode(101), "main failed");
}

TEST(PanicDeathTest, UncaughtExceptionIsRecorded) {
  // Forked without re-running the test, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempHome home;
  auto log = paths::logs_dir() / "panic.log";
  EXPECT_EXIT(
      {
        panic_hook::install();
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      testing::ExitedWithCode(101), "escaped");
  // The exception carries no source location, so the record says so in the place where file, line
  // and column would stand. The child has exited by now, so its record can be read.
  EXPECT_NE(test::read_file(log).find("PANIC at (unknown location): escaped"), std::string::npos);
}

}  // namespace
}  // namespace lv
