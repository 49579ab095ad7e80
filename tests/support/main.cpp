// The test programs' entry. A test program ends as the program itself does (core/panic.h
// exit_now): with _exit once its tests have run, so that no static object is destroyed under
// work the process's pools may still be doing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define LV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_LEAK_CHECK 1
#endif
#endif
#ifdef LV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define LV_THREAD_CHECK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LV_THREAD_CHECK 1
#endif
#endif
#ifdef LV_THREAD_CHECK
#include <pthread.h>
#include <time.h>

// ThreadSanitizer (clang 16) does not intercept pthread_mutex_clocklock, which
// std::timed_mutex::try_lock_for calls: it never sees such a lock taken and reports its unlock
// as one of an unlocked mutex. Under it, the test programs take that lock through
// pthread_mutex_timedlock, which it does intercept, by the same deadline on the real-time clock.
extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const struct timespec* deadline) noexcept {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
  timespec on_clock{}, real{};
  clock_gettime(clock, &on_clock);
  clock_gettime(CLOCK_REALTIME, &real);
  constexpr long long kNs = 1'000'000'000;
  const long long at = real.tv_sec * kNs + real.tv_nsec + (deadline->tv_sec - on_clock.tv_sec) * kNs +
                       (deadline->tv_nsec - on_clock.tv_nsec);
  const timespec real_deadline{static_cast<time_t>(at / kNs), static_cast<long>(at % kNs)};
  return pthread_mutex_timedlock(mutex, &real_deadline);
}
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
#ifdef LV_LEAK_CHECK
  // _exit passes the leak check the sanitizer runs at exit; a leak still fails the program.
  __lsan_do_leak_check();
#endif
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(failed);
}
