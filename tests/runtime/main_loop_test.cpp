// The runtime queue without a display: the test thread plays the main thread and drains.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/panic.h"
#include "runtime/ids.h"
#include "runtime/main_loop.h"

namespace lv::runtime {
namespace {

// Makes the test thread the main thread and starts each test with an open, empty queue. The queue
// is reached through free functions, so a closed state or leftover jobs would otherwise carry over
// to the next test.
class MainLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    set_main_thread();
    reopen_for_test();
    drain_for_test();
  }
  void TearDown() override {
    reopen_for_test();
    drain_for_test();
  }
};

TEST_F(MainLoop, MainThreadWorkRunsInlineBeforeQueuedWork) {
  std::vector<std::string> order;
  // Joining first guarantees that this job is already waiting when the inline one is submitted, so
  // the order checked below cannot come from timing.
  std::thread([&] { post([&] { order.push_back("queued"); }); }).join();
  EXPECT_TRUE(post_or_run([&] { order.push_back("inline"); }));
  EXPECT_EQ(order, std::vector<std::string>{"inline"});
  drain_for_test();
  EXPECT_EQ(order, (std::vector<std::string>{"inline", "queued"}));
}

TEST_F(MainLoop, WorkFromOtherThreadsIsQueuedInOrderPerSender) {
  constexpr int kThreads = 4, kJobs = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      // Each job appends to its sender's own vector, and the jobs run only in the drain below, on
      // one thread, so the vectors need no lock.
      for (int i = 0; i < kJobs; ++i) EXPECT_TRUE(post_or_run([&, t, i] { seen[t].push_back(i); }));
    });
  for (auto& t : ts) t.join();
  // The drain returns the number of jobs it ran: 4 × 500 = 2000.
  EXPECT_EQ(drain_for_test(), std::size_t(kThreads * kJobs));
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), std::size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST_F(MainLoop, CallFromAWorkerWaitsForTheMainThread) {
  std::atomic<bool> done{false};
  int answer = 0;
  std::thread w([&] {
    // Blocks until the main thread runs the job. The test therefore drains in a loop before
    // joining; joining first would leave both threads waiting for each other.
    answer = call([] { return 42; });
    done = true;
  });
  while (!done) drain_for_test();
  w.join();
  EXPECT_EQ(answer, 42);
}

TEST_F(MainLoop, CallCarriesTheJobsExceptionBack) {
  std::atomic<bool> done{false};
  std::string what;
  std::thread w([&] {
    try {
      // The job throws on the draining thread, yet the exception surfaces here with its type and
      // text intact.
      call([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    done = true;
  });
  while (!done) drain_for_test();
  w.join();
  EXPECT_EQ(what, "boom");
}

TEST_F(MainLoop, ClosedQueueRefusesToSend) {
  close_main_loop();
  // post reports a closed queue through its result, while call has a value to deliver and throws
  // instead.
  EXPECT_FALSE(post([] {}));
  std::string what;
  std::thread([&] {
    try {
      call([] { return 1; });
    } catch (const SendError& e) {
      what = e.what();
    }
  }).join();
  EXPECT_EQ(what, "failed to send message");
}

TEST_F(MainLoop, ClosingDropsQueuedWorkAndWaitersFail) {
  std::string what;
  bool ran = false;
  std::thread w([&] {
    try {
      call([&] {
        ran = true;
        return 1;
      });
    } catch (const SendError& e) {
      what = e.what();
    }
  });
  while (queued_for_test() == 0) std::this_thread::yield();
  // The job is known to be queued by now, so the waiter fails while receiving. Closing before it
  // was queued would give the sending error of the previous test.
  close_main_loop();
  w.join();
  EXPECT_EQ(what, "failed to receive message");
  EXPECT_FALSE(ran);
  EXPECT_EQ(drain_for_test(), 0u);
}

TEST_F(MainLoop, AFailingJobDoesNotStopTheQueue) {
  int after = 0;
  std::thread([&] {
    post([] { throw std::runtime_error("job failed"); });
    post([&] { after = 1; });
  }).join();
  // The job that threw counts as run, hence 2 and not 1.
  EXPECT_EQ(drain_for_test(), 2u);
  EXPECT_EQ(after, 1);
}

TEST(Ids, UniqueUnderConcurrency) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::uint32_t>> got(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        got[t].push_back(next_window_id().value);
        next_webview_id();
      }
    });
  for (auto& t : ts) t.join();
  // A set collapses duplicates, so any identifier handed out twice would leave fewer than 8 × 2000
  // = 16000 entries.
  std::set<std::uint32_t> all;
  for (auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
}

}  // namespace
}  // namespace lv::runtime
