// A program whose lumivane-net.so does not load (a test program of its own: the module is
// loaded once per process). Every request answers Failed with the loader's error and reaches
// no server; the feedback report and the update check report it as their failure.
#include <gtest/gtest.h>

#include "app/minisign_fixture.h"
#include "app/self_update.h"
#include "core/shared_states.h"
#include "core/state_registry.h"
#include "diagnostics/loopback_server.h"
#include "diagnostics/report.h"
#include "platform/https.h"
#include "platform/linux/module_loader.h"
#include "support/temp_home.h"

namespace lv::diagnostics {
namespace {

using nlohmann::json;

constexpr const char* kText = "Network Error: https unavailable: cannot load lumivane-net.so: ";

class NetUnavailable : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_module_dir_for_test(home_.root() / "no-modules");
    states().emplace<UiLang>();
    states().get<UiLang>().lang.set("ko");
  }
  void TearDown() override { platform::set_module_dir_for_test({}); }
  static void expect_unavailable(const std::string& error) {
    EXPECT_EQ(error.rfind(kText, 0), 0u) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  }
  test::TempHome home_;
  test::LoopbackServer srv_{home_.root() / "srv", json::array({{{"status", 200}, {"body", R"({"id":"x"})"}}})};
};

TEST_F(NetUnavailable, EveryRequestFailsWithTheLoadersTextAndSendsNothing) {
  // Credentials in the URL: the text never shows the URL it could not parse.
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(srv_.port()) + "/api/feedback";
  struct Case {
    const char* what;
    std::function<platform::HttpsAnswer()> request;
  } cases[] = {
      {"post",
       [&] {
         platform::HttpsPost p;
         p.url = url;
         p.body = "{}";
         p.content_type = "application/json";
         return platform::https_post(p);
       }},
      {"get",
       [&] {
         platform::HttpsGet g;
         g.url = "https" + url.substr(4);
         return platform::https_get(g);
       }},
  };
  std::string first;
  for (const auto& c : cases) {
    for (int i = 0; i < 2; ++i) {  // the same answer again: the failed load is not retried
      const auto a = c.request();
      EXPECT_EQ(a.outcome, platform::HttpsAnswer::Outcome::Failed) << c.what;
      EXPECT_EQ(a.status, 0) << c.what;
      EXPECT_TRUE(a.body.empty()) << c.what;
      expect_unavailable(a.error);
      EXPECT_EQ(a.error.find("secret"), std::string::npos) << a.error;
      if (first.empty()) first = a.error;
      EXPECT_EQ(a.error, first) << c.what;
    }
  }
  EXPECT_TRUE(srv_.requests().empty());
}

TEST_F(NetUnavailable, TheReportAndTheUpdateCheckFailWithIt) {
  home_.setenv(kFeedbackUrlVariable, srv_.url());
  auto r = send_report(*platform::make_system_https(), "feedback", "m", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("post: ", 0), 0u) << r.error();
  expect_unavailable(r.error().substr(6));

  // A failure, not "no newer version": nothing was checked.
  test::KeyPair key;
  self_update::Settings s;
  s.public_key = key.setting();
  s.current_version = "1.9.0";
  s.target = "linux-x86_64";
  s.host = "127.0.0.1:" + std::to_string(srv_.port());
  std::string error;
  try {
    (void)self_update::check(s);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error.rfind("updater: ", 0), 0u) << error;
  expect_unavailable(error.substr(9));
  EXPECT_TRUE(srv_.requests().empty());
}

}  // namespace
}  // namespace lv::diagnostics
