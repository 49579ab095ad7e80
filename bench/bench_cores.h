#pragma once
// Benchmarks that compare with a command measure both on the same few processors: the
// process (and every command it starts) is pinned to LV_BENCH_CORES of them (default 2).
#include <sched.h>

#include <cstdlib>

namespace lv::bench {

inline void pin_cores() {
  static bool done = [] {
    int want = std::getenv("LV_BENCH_CORES") ? std::atoi(std::getenv("LV_BENCH_CORES")) : 2;
    cpu_set_t have, use;
    CPU_ZERO(&use);
    if (want > 0 && sched_getaffinity(0, sizeof have, &have) == 0) {
      for (int c = 0, n = 0; c < CPU_SETSIZE && n < want; ++c)
        if (CPU_ISSET(c, &have)) CPU_SET(c, &use), ++n;
      sched_setaffinity(0, sizeof use, &use);
    }
    return true;
  }();
  (void)done;
}

}  // namespace lv::bench
