/*
 * Tests the two ways a report is sent: the crash check, which measures panic.log against a marker
 * file and asks the user first, and the send_feedback command. FakeDialogs replaces the message
 * boxes and Context hands it to the code under test together with a real HTTPS client, whose
 * requests end at a LoopbackServer. Both fixtures put UiLang into the shared states during SetUp,
 * before the code under test runs. The crash tests then look at the marker, the questions, the
 * program's log and the body that was received.
 */
#include "diagnostics/feedback.h"

#include "diagnostics/commands.h"

#include <gtest/gtest.h>
#include "support/wait.h"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "support/call_helper.h"
#include "commands/dispatch.h"
#include "core/log.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "diagnostics/loopback_server.h"
#include "diagnostics/report.h"
#include "diagnostics/unpack.h"
#include "platform/https.h"
#include "support/temp_home.h"
#include "support/test_context.h"

namespace lv::diagnostics {
namespace {

using nlohmann::json;

// Records what the check asks and shows; answers the prompt when told to.
struct FakeDialogs final : platform::Messages {
  // Guards asks and infos, since info() may run on another thread while a test sits in
  // wait_info().
  std::mutex m;
  std::condition_variable cv;
  // One entry per question: title, text, label of the yes button, label of the no button. The
  // tests index them in this order.
  std::vector<std::vector<std::string>> asks;
  std::vector<std::pair<std::string, std::string>> infos;
  std::optional<bool> answer;  // given at once when set
  bool question(const std::string& t, const std::string& x, const std::string& y, const std::string& n,
                std::function<void(bool)> a) override {
    {
      std::lock_guard l(m);
      asks.push_back({t, x, y, n});
    }
    // Called after the lock is released: an answer that led straight to info() would otherwise
    // lock the same mutex twice. Without an answer the callback is dropped and nothing is sent.
    if (answer) a(*answer);
    return true;
  }
  bool info(const std::string& t, const std::string& x) override {
    std::lock_guard l(m);
    infos.emplace_back(t, x);
    cv.notify_all();
    return true;
  }
  bool wait_info() {
    std::unique_lock l(m);
    // The predicate also covers a message that came before the wait began; false means that none
    // came in time.
    return cv.wait_for(l, lv::test::kGenerous, [&] { return !infos.empty(); });
  }
};

// The program's context with the program's own HTTPS client and `dialogs` as its message boxes.
struct Context {
  test::TestContext t;
  Context() { t.ctx.platform.desktop.https = platform::make_system_https(); }
  // Replaces the message boxes of the same context, so a loop can give each case a fresh
  // FakeDialogs.
  AppContext& with(const std::shared_ptr<FakeDialogs>& dialogs) {
    t.ctx.platform.desktop.messages = dialogs;
    return t.ctx;
  }
};

class CrashCheck : public ::testing::Test {
 protected:
  test::TempHome home;
  Context context;
  std::filesystem::path logs = home.root() / ".local/state/Lumivane/logs";
  std::filesystem::path panic_log = logs / "panic.log", marker = logs / "panic.reported";
  // The language starts as Korean, which the first part of PromptTextsAndLogLines relies on. The
  // folder is made before the log is started in it.
  void SetUp() override {
    states().emplace<UiLang>();
    states().get<UiLang>().lang.set("ko");
    std::filesystem::create_directories(logs);
    log::init(logs, false);
  }
  // Runs before the fixture's members, the temporary home among them, are destroyed.
  void TearDown() override { log::flush(); }
  std::string app_log() {
    // Without the flush, lines logged a moment ago could be missing from the file.
    log::flush();
    return test::read_file(logs / "Lumivane.log");
  }
};

// The message lands on the PANIC line, the one line by which a record is judged harmless or not.
std::string record(const std::string& msg) {
  return "2026-12-15 10:00:00.000 PANIC at src/a.cpp:1:2: " + msg + "\nstack\nraw frames (module+rva):\n0x1\n";
}

// The marker is the number of log bytes already dealt with. Blanks around it and one plus sign are
// accepted; anything else, and a number past 64 bits, counts as 0, which makes the whole log new
// again.
TEST(Marker, Parsing) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      // clang-format off
      {"500", 500}, {"500\n", 500}, {"  500 \r\n", 500}, {"+500", 500}, {"", 0}, {"+", 0},
      {"-5", 0}, {"abc", 0}, {"5x", 0}, {"++5", 0}, {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 0}};
      // clang-format on
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_marker(text), want) << "'" << text << "'";
}

TEST_F(CrashCheck, FileAndMarkerStates) {
  struct Case {
    const char* name;
    std::optional<std::string> log;
    std::optional<std::string> marker_before;
    bool prompt;
    std::optional<std::string> marker_after;  // nullopt: no marker file
  };
  const std::string r500 = [] {
    std::string r = record("boom");
    // Exactly 500 bytes, so that the rows can spell the marker as a plain 500.
    r.resize(500, 'x');
    return r;
  }();
  // Two records, each harmless for a different text on its PANIC line.
  const std::string harmless = record("cannot move state from Destroyed") + record("at runner.rs:371 x");
  // The harmless text stands below the PANIC line here, so the record still counts as a real
  // crash.
  const std::string later_line = "2026 PANIC at a.cpp:1:1: boom\nrunner.rs:371\n";
  // A log no longer than its marker leaves the marker file untouched, down to its blanks and line
  // end. Otherwise the marker moves to the full size, whether or not a question is asked: harmless
  // records are passed silently, but one ordinary record among them, or text without a PANIC line,
  // brings the question.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt, false, std::nullopt},
      {"empty file", "", std::nullopt, false, std::nullopt},
      {"new record", r500, std::nullopt, true, "500"},
      {"unchanged", r500, "500", false, "500"},
      {"marker with line end", r500, "500\n", false, "500\n"},
      {"marker with blanks", r500, " 500 ", false, " 500 "},
      {"negative marker", r500, "-500", true, "500"},
      {"letters marker", r500, "abc", true, "500"},
      {"marker beyond 64 bits", r500, "99999999999999999999", true, "500"},
      {"only harmless", harmless, std::nullopt, false, std::to_string(harmless.size())},
      {"harmless and ordinary", harmless + record("real"), std::nullopt, true,
       std::to_string(harmless.size() + record("real").size())},
      {"harmless text on a later line", later_line, std::nullopt, true, std::to_string(later_line.size())},
      {"no PANIC line", "garbage\n", std::nullopt, true, "8"},
      {"only the part past the marker", record("real") + harmless, std::to_string(record("real").size()), false,
       std::to_string(record("real").size() + harmless.size())},
  };
  for (const auto& c : cases) {
    // Both files go first, so no row inherits the marker of the row before.
    std::filesystem::remove(panic_log);
    std::filesystem::remove(marker);
    if (c.log) test::write_file(panic_log, *c.log);
    if (c.marker_before) test::write_file(marker, *c.marker_before);
    auto fakep = std::make_shared<FakeDialogs>();
    FakeDialogs& fake = *fakep;
    // The fake gives no answer, so the marker expected after a question has to be written without
    // waiting for one.
    check_crash_report(context.with(fakep));
    EXPECT_EQ(fake.asks.size(), c.prompt ? 1u : 0u) << c.name;
    if (c.marker_after) {
      ASSERT_TRUE(std::filesystem::exists(marker)) << c.name;
      EXPECT_EQ(test::read_file(marker), *c.marker_after) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(marker)) << c.name;
    }
  }
}

// The three steps build on each other: each rewrites panic.log with the earlier records in front,
// so the marker left by the step before still points at the start of the new one.
TEST_F(CrashCheck, PromptTextsAndLogLines) {
  test::write_file(panic_log, record("boom"));
  auto kop = std::make_shared<FakeDialogs>();
  FakeDialogs& ko = *kop;
  check_crash_report(context.with(kop));
  ASSERT_EQ(ko.asks.size(), 1u);
  EXPECT_EQ(ko.asks[0][0], "Lumivane 오류 보고");
  EXPECT_EQ(ko.asks[0][2], "보내기");
  EXPECT_EQ(ko.asks[0][3], "보내지 않기");
  const std::string n = std::to_string(record("boom").size());
  // There was no marker yet, so the new part runs from 0 to the whole size.
  EXPECT_NE(app_log().find("[feedback] panic.log 신규분 감지(0→" + n + "B) — 전송 제안 표시"), std::string::npos);

  test::write_file(panic_log, record("boom") + record("again"));
  states().get<UiLang>().lang.set("en");
  auto enp = std::make_shared<FakeDialogs>();
  FakeDialogs& en = *enp;
  // Refusing must leave a log line and show no further box.
  en.answer = false;
  check_crash_report(context.with(enp));
  ASSERT_EQ(en.asks.size(), 1u);
  EXPECT_EQ(en.asks[0][0], "Lumivane error report");
  EXPECT_EQ(en.asks[0][1],
            "A crash record from a previous run was found.\n"
            "Send diagnostic logs to the developer to help fix the issue?\n"
            "(User folder paths are masked before sending.)");
  EXPECT_EQ(en.asks[0][2], "Send");
  EXPECT_EQ(en.asks[0][3], "Don't send");
  EXPECT_NE(app_log().find("[feedback] panic 리포트 전송 거절"), std::string::npos);
  EXPECT_TRUE(en.infos.empty());

  // Only the last record is new and it is harmless, so nothing is asked although real crashes
  // stand before it.
  test::write_file(panic_log, record("boom") + record("again") + record("runner.rs:246"));
  auto quietp = std::make_shared<FakeDialogs>();
  FakeDialogs& quiet = *quietp;
  check_crash_report(context.with(quietp));
  EXPECT_TRUE(quiet.asks.empty());
  EXPECT_NE(app_log().find("[feedback] 종료-재진입 패닉(무해, "), std::string::npos);
}

TEST_F(CrashCheck, SendDeliversOnePanicReportAndTellsTheOutcome) {
  home.setenv("USERNAME", std::nullopt);
  home.setenv("USERPROFILE", std::nullopt);
  // The record names the temporary home, which must arrive masked and nowhere in its real form.
  test::write_file(panic_log, record("boom in " + home.root().string() + "/x"));
  test::LoopbackServer srv(home.root() / "srv", json::array({{{"status", 200}, {"body", R"({"id":"p1"})"}}}));
  home.setenv(kFeedbackUrlVariable, srv.url());
  struct Case {
    std::string lang;
    bool reachable;
    std::string want;
  };
  // Only the exact tag en selects English; en-US gets the Korean text.
  const std::vector<Case> cases = {
      {"en", true, "Report sent. Thank you!"},
      {"ko", true, "보고가 전송되었습니다. 감사합니다!"},
      {"en-US", true, "보고가 전송되었습니다. 감사합니다!"},
      {"en", false, "Failed to send the report. Please check your network."},
      {"ko", false, "전송에 실패했습니다. 네트워크 상태를 확인해주세요."},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    states().get<UiLang>().lang.set(c.lang);
    // Port 1 of the local machine is taken to have no listener, so the failure needs no outside
    // network.
    home.setenv(kFeedbackUrlVariable, c.reachable ? srv.url() : "http://127.0.0.1:1/x");
    auto fakep = std::make_shared<FakeDialogs>();
    FakeDialogs& fake = *fakep;
    // Enters where the user has just agreed, skipping the question. The outcome comes through
    // info(), possibly later, hence the wait before infos is read.
    on_panic_report_answer(true, context.with(fakep));
    ASSERT_TRUE(fake.wait_info()) << c.lang;
    ASSERT_EQ(fake.infos.size(), 1u);
    EXPECT_EQ(fake.infos[0].first, "Lumivane");
    EXPECT_EQ(fake.infos[0].second, c.want) << c.lang;
    if (c.reachable) ++sent;
  }
  auto reqs = srv.requests();
  // The three reachable cases each leave one request; the two failed ones leave none.
  ASSERT_EQ(reqs.size(), sent);
  auto body = json::parse(std::string(reqs[0]["body"]));
  EXPECT_EQ(body["kind"], "panic");
  EXPECT_EQ(body["message"], "");
  ASSERT_GE(body["files"].size(), 1u);
  // Other logs may come before it, so panic.log is looked up as the last file and not by a fixed
  // index.
  EXPECT_EQ(body["files"].back()["name"], "panic.log");
  const std::string panic = test::gunzip(test::base64_decode(body["files"].back()["gzip_base64"]));
  EXPECT_NE(panic.find("boom in /home/****/x"), std::string::npos) << panic;
  EXPECT_EQ(panic.find(home.root().string()), std::string::npos);
}

class SendFeedback : public ::testing::Test {
 protected:
  test::TempHome home;
  Context context;
  void SetUp() override {
    states().emplace<UiLang>();
    // The commands are bound once, here. GoesThroughTheContextsClient swaps the client afterwards,
    // so the command has to take it from the context when it is called.
    bind_feedback_commands(context.t.ctx);
  }
};

TEST_F(SendFeedback, CommandAnswers) {
  test::LoopbackServer srv(home.root() / "srv", json::array({{{"status", 200}, {"body", R"({"id":"f-1"})"}}}));
  home.setenv(kFeedbackUrlVariable, srv.url());
  auto ok = test::invoke("send_feedback", R"({"message":"hello","includeLogs":false})");
  EXPECT_TRUE(ok.ok);
  // The id from the server's reply becomes the answer, as a JSON string with its quotes.
  EXPECT_EQ(ok.body, R"("f-1")");
  auto empty = test::invoke("send_feedback", R"({"message":null,"includeLogs":false})");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.body, "nothing to send");
  // includeLogs has to be present and a boolean; neither a missing flag nor the text yes is taken
  // as a default.
  auto no_flag = test::invoke("send_feedback", R"({"message":"x"})");
  EXPECT_FALSE(no_flag.ok);
  auto text_flag = test::invoke("send_feedback", R"({"message":"x","includeLogs":"yes"})");
  EXPECT_FALSE(text_flag.ok);
  // One request in all: the three rejected calls never reached the server.
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(json::parse(std::string(srv.requests()[0]["body"]))["message"], "hello");
}

// The report goes out through the client the program was given, and its failure is the answer.
TEST_F(SendFeedback, GoesThroughTheContextsClient) {
  auto fake = std::make_shared<platform::fake::FakeHttps>();
  context.t.ctx.platform.desktop.https = fake;
  home.setenv(kFeedbackUrlVariable, "https://127.0.0.1:9/api/feedback");
  auto r = test::invoke("send_feedback", R"({"message":"hello","includeLogs":false})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "post: no network in this test");
  // The fake records the post even though it fails, so the address and body can still be checked.
  ASSERT_EQ(fake->posts.size(), 1u);
  EXPECT_EQ(fake->posts[0].url, "https://127.0.0.1:9/api/feedback");
  EXPECT_EQ(json::parse(fake->posts[0].body)["message"], "hello");
}

}  // namespace
}  // namespace lv::diagnostics
