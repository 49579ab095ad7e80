#include "core/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/shared_states.h"
#include "support/wait.h"

namespace lv {
namespace {

using namespace std::chrono_literals;

// A background thread that reaches its next step while a capture holds its guard waits
// there until the guard is let go; other threads never wait.
TEST(Background, WorkWaitsWhileACaptureIsOnItsRoadAndGoesOnWhenItEnds) {
  CaptureInProgress guard;
  ASSERT_TRUE(guard.try_take());
  EXPECT_TRUE(background::capture_active());
  EXPECT_FALSE(background::yield_to_capture(60s)) << "a foreground thread must not wait";
  std::atomic<bool> let_go{false};
  std::promise<bool> after_release;
  std::thread worker([&] {
    background::Scope work;
    const bool waited = background::yield_to_capture(60s);
    after_release.set_value(waited && let_go.load());
  });
  ASSERT_TRUE(test::eventually([] { return background::waiting_threads() == 1; }));
  let_go = true;
  guard.release();
  EXPECT_TRUE(after_release.get_future().get()) << "the worker went on before the capture ended";
  worker.join();
  EXPECT_FALSE(background::capture_active());
  // Letting go twice ends the road once: a later capture is counted from zero again.
  guard.release();
  ASSERT_TRUE(guard.try_take());
  EXPECT_TRUE(background::capture_active());
  guard.release();
  EXPECT_FALSE(background::capture_active());
}

// A guard that is never let go holds the work back once, for the limit, not at every step.
TEST(Background, AGuardNeverLetGoHoldsWorkOnlyForTheLimitOnce) {
  CaptureInProgress guard;
  ASSERT_TRUE(guard.try_take());
  std::thread worker([] {
    background::Scope work;
    EXPECT_TRUE(background::yield_to_capture(5ms));
    EXPECT_FALSE(background::yield_to_capture(60s)) << "waited again for the same capture";
  });
  worker.join();
  guard.release();
}

}  // namespace
}  // namespace lv
