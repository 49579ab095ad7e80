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
