/*
 * Checks small core helpers, mostly on objects local to the test: a lock-guarded value, a registry
 * keyed by type, identifiers, time text, UTF-8 checks and the choice of interface language. The
 * native title test instead works on the registry that states() shares and on the list of
 * remembered titles, so it has to forget its title before it ends.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/guarded.h"
#include "core/state_registry.h"
#include "core/time_format.h"
#include "core/utf8.h"
#include "core/ui_lang.h"
#include "core/shared_states.h"
#include "core/uuid.h"

namespace lv {
namespace {

TEST(Guarded, HolderThatUnwindsPoisonsTheValue) {
  Guarded<int> g(1);
  { *g.lock() = 2; }
  EXPECT_FALSE(g.poisoned());
  try {
    // The holder l is still alive when the throw unwinds this block, and that is what poisons g.
    // The earlier assignment released its temporary holder normally, so it left no mark.
    auto l = g.lock();
    *l = 3;
    throw std::runtime_error("mid-update");
  } catch (...) {
  }
  EXPECT_TRUE(g.poisoned());
  // Poisoning does not roll back or block reads: the 3 written before the throw is what get()
  // returns.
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
  // The fixed 4 is the version digit and [89ab] the variant digit. regex_match needs the whole
  // string to fit, so upper case or extra characters fail.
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
  // sys_days counts in UTC, so the local text below matches only while TZ is UTC. The 42 ms must
  // be padded to .042.
  SystemTime t = sys_days{year{2026} / 12 / 15} + hours(3) + minutes(26) + seconds(15) +
                 milliseconds(42);
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M:%S%.3f"), "2026-12-15 03:26:15.042");
  EXPECT_EQ(format_local(t, "%Y%m%d-%H%M%S"), "20261215-032615");
  EXPECT_EQ(unix_millis(t) % 1000, 42);
}

TEST(Utf8, SequenceLengthTakesOnlyWellFormedForms) {
  struct Case {
    std::string_view bytes;
    std::size_t len;
  };
  const Case cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xED\x95\x9C", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xC0\xAF", 0},          // overlong
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xED\xA0\x80", 0},      // surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xE2\x82", 0},          // cut short
      {"\x80", 0},               // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::sequence_length(c.bytes, 0), c.len) << c.bytes;
  EXPECT_TRUE(utf8::valid("한글 ok"));
  EXPECT_FALSE(utf8::valid("ok\xFF"));
  // Each bad byte gets its own three-byte U+FFFD: FF, E2 and 82 give three of them, although E2 82
  // is a single truncated sequence.
  EXPECT_EQ(utf8::sanitize("a\xFF\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::sanitize("a\xFF", 3), "a");  // the replacement does not fit
}

}  // namespace
}  // namespace lv

namespace lv {
namespace {

// The first value that is neither unset nor empty decides, in the order all, messages, lang. So
// en_GB in all beats ko_KR in both others, while two empty strings let "ko" in lang through.
TEST(UiLangFromLocale, KoreanOnlyForKoreanMessages) {
  using O = std::optional<std::string>;
  struct Case {
    O all, messages, lang;
    const char* want;
  } cases[] = {
      {std::nullopt, std::nullopt, O("ko_KR.UTF-8"), "ko"},
      {std::nullopt, std::nullopt, O("en_US.UTF-8"), "en"},
      {std::nullopt, std::nullopt, std::nullopt, "en"},
      {std::nullopt, std::nullopt, O("C"), "en"},
      {std::nullopt, O("ko_KR.UTF-8"), O("en_US.UTF-8"), "ko"},
      {O("en_GB.UTF-8"), O("ko_KR.UTF-8"), O("ko_KR.UTF-8"), "en"},
      {O(""), O(""), O("ko"), "ko"},
      {std::nullopt, std::nullopt, O("ja_JP.UTF-8"), "en"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui_lang_from_locale(c.all, c.messages, c.lang), c.want)
        << c.all.value_or("-") << " " << c.messages.value_or("-") << " " << c.lang.value_or("-");
}

TEST(NativeTitles, FollowTheLanguageAndAreRemembered) {
  auto& st = states();
  st.emplace<UiLang>();
  auto ui = st.try_get<UiLang>();
  ui->lang.set("en");
  EXPECT_EQ(native_title("archive_window", "Library", "보관함"), "Library");
  ui->lang.set("ko");
  // The title was requested while the language was "en", yet it is listed in Korean now: the list
  // follows the current language, not the text first returned.
  auto titles = native_titles();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], std::make_pair(std::string("archive_window"), std::string("보관함")));
  forget_native_title("archive_window");
  EXPECT_TRUE(native_titles().empty());
  EXPECT_EQ(ui_text("Quit", "종료"), "종료");
}

}  // namespace
}  // namespace lv
