#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/guarded.h"
#include "core/state_registry.h"
#include "core/time_format.h"
#include "core/uuid.h"

namespace lv {
namespace {

TEST(Guarded, HolderThatUnwindsPoisonsTheValue) {
  Guarded<int> g(1);
  { *g.lock() = 2; }
  EXPECT_FALSE(g.poisoned());
  try {
    auto l = g.lock();
    *l = 3;
    throw std::runtime_error("mid-update");
  } catch (...) {
  }
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(g.get(), 3);
}

struct Counter {
  int n = 0;
};

TEST(StateRegistry, SecondRegistrationKeepsTheFirst) {
  StateRegistry r;
  EXPECT_FALSE(r.has<Counter>());
  EXPECT_EQ(r.try_get<Counter>(), nullptr);
  EXPECT_TRUE(r.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(r.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(r.get<Counter>().n, 1);
}

TEST(Uuid, LowerCaseVersion4AndUnique) {
  std::set<std::string> seen;
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 1000; ++i) {
    auto u = uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(TimeFormat, MillisecondsAndStrftimeParts) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  using namespace std::chrono;
  SystemTime t = sys_days{year{2026} / 12 / 15} + hours(3) + minutes(26) + seconds(15) +
                 milliseconds(42);
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M:%S%.3f"), "2026-12-15 03:26:15.042");
  EXPECT_EQ(format_local(t, "%Y%m%d-%H%M%S"), "20261215-032615");
  EXPECT_EQ(unix_millis(t) % 1000, 42);
}

}  // namespace
}  // namespace lv
