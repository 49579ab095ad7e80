// Faults the sanitized folders must report, each in a test whose own assertions pass: the
// folder's CTest runs each case through expect_report, which wants the report and a failing
// status, so a change that lets a report through without failing the run fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace {

void* volatile g_sink = nullptr;
int g_shared = 0;

// Hidden from the optimiser, so that the fault stays in the program.
template <class T>
T opaque(T v) {
  asm volatile(""
               : "+r"(v));
  return v;
}

TEST(SanitizerCanary, HeapOverflow) {
  char* p = static_cast<char*>(std::malloc(opaque<std::size_t>(8)));
  std::memset(p, 0, 8);
  volatile char c = p[opaque<std::size_t>(8)];
  (void)c;
  std::free(p);
  SUCCEED();
}

TEST(SanitizerCanary, SignedOverflow) {
  volatile int n = opaque(std::numeric_limits<int>::max());
  volatile int m = n + opaque(1);
  (void)m;
  SUCCEED();
}

TEST(SanitizerCanary, Leak) {
  g_sink = std::malloc(opaque<std::size_t>(64));
  g_sink = nullptr;
  SUCCEED();
}

TEST(SanitizerCanary, Race) {
  std::thread t([] { g_shared = opaque(1); });
  g_shared = opaque(2);
  t.join();
  SUCCEED();
}

}  // namespace
