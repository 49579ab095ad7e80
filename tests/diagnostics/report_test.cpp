#include "diagnostics/report.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/shared_states.h"
#include "core/state_registry.h"
#include "diagnostics/loopback_server.h"
#include "platform/https.h"
#include "support/temp_home.h"

namespace lv::diagnostics {
namespace {

using nlohmann::json;

class Report : public ::testing::Test {
 protected:
  test::TempHome home;
  // The program's own client, over its net module.
  std::shared_ptr<platform::Https> net = platform::make_system_https();
  std::filesystem::path logs = home.root() / ".local/state/Lumivane/logs";
  void SetUp() override {
    states().emplace<UiLang>();
    states().get<UiLang>().lang.set("ko");
    home.setenv("USERPROFILE", std::nullopt);
    home.setenv("USERNAME", std::nullopt);
  }
  void use(const std::string& url) { home.setenv(kFeedbackUrlVariable, url); }
  static json ok(const std::string& body) { return json::array({{{"status", 200}, {"body", body}}}); }
};

TEST_F(Report, NothingToSendMakesNoRequest) {
  test::LoopbackServer srv(home.root() / "srv", ok(R"({"id":"x"})"));
  use(srv.url());
  EXPECT_EQ(send_report(*net, "feedback", " \n\t\u3000", false).error(), "nothing to send");
  EXPECT_EQ(send_report(*net, "feedback", "", true).error(), "nothing to send");  // no logs on disk
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(Report, WireFormKeyOrderFileOrderAndHeaders) {
  test::write_file(logs / "Lumivane.log", "line of " + home.root().string() + "/x\n");
  test::write_file(logs / "panic.log", "PANIC at a.cpp:1:2: boom\n");
  test::LoopbackServer srv(home.root() / "srv", ok(R"({"id":"abc"})"));
  use(srv.url());
  auto r = send_report(*net, "feedback", "", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "abc");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/api/feedback");
  const std::string body = reqs[0]["body"];
  EXPECT_EQ(body.rfind(R"({"arch":"x86_64","files":[{"gzip_base64":")", 0), 0u) << body;
  EXPECT_NE(body.find(R"(","name":"Lumivane.log","orig_size":)"), std::string::npos);
  EXPECT_LT(body.find("Lumivane.log"), body.find("panic.log"));
  EXPECT_NE(body.find(R"(],"kind":"feedback","locale":"ko","message":"","version":"1.9.0"})"), std::string::npos) << body;
  EXPECT_EQ(body.find(' '), std::string::npos);
  bool content_type = false;
  for (const auto& h : reqs[0]["headers"]) {
    std::string name = h[0];
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(name, "expect");
    if (name == "content-type") content_type = h[1] == "application/json";
  }
  EXPECT_TRUE(content_type);
}

TEST_F(Report, MessageAsItIsOnlyPanicLogAndEnglish) {
  test::write_file(logs / "panic.log", "PANIC\n");
  test::LoopbackServer srv(home.root() / "srv", ok(R"({"id":"1"})"));
  use(srv.url());
  states().get<UiLang>().lang.set("en");
  ASSERT_TRUE(send_report(*net, "panic", "  hi  ", true));
  states().get<UiLang>().lang.set("en-US");
  ASSERT_TRUE(send_report(*net, "feedback", "x", false));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto first = json::parse(std::string(reqs[0]["body"]));
  EXPECT_EQ(first["message"], "  hi  ");
  EXPECT_EQ(first["kind"], "panic");
  EXPECT_EQ(first["locale"], "en");
  ASSERT_EQ(first["files"].size(), 1u);
  EXPECT_EQ(first["files"][0]["name"], "panic.log");
  EXPECT_EQ(first["files"][0]["orig_size"], 6);
  auto second = json::parse(std::string(reqs[1]["body"]));
  EXPECT_EQ(second["files"], json::array());
  EXPECT_EQ(second["locale"], "ko");
}

TEST_F(Report, AnswersOfTheEndpoint) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // an id, or the start of the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {200, R"({"id":"abc"})", "abc", true},
      {201, R"({"id":7})", "(no id)", true},
      {200, "{}", "(no id)", true},
      {200, "[1]", "(no id)", true},
      {200, "", "response: Failed to read JSON: ", false},
      {200, "thanks", "response: Failed to read JSON: ", false},
      // An answer past the cap is cut off there, not held whole.
      {200, R"({"id":")" + std::string(300 * 1024, 'x') + R"("})", "response: http://127.0.0.1:", false},
  };
  for (const auto& c : cases) {
    test::LoopbackServer srv(home.root() / ("srv" + std::to_string(&c - cases.data())),
                             json::array({{{"status", c.status}, {"body", c.body}}}));
    use(srv.url());
    auto r = send_report(*net, "feedback", "m", false);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(c.want, 0), 0u) << r.error();
    }
  }
}

TEST_F(Report, FailuresBeforeAndAtTheStatus) {
  test::LoopbackServer srv(home.root() / "srv", json::array({{{"status", 500}, {"body", "no"}}}));
  use(srv.url());
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error(), "post: " + srv.url() + ": status code 500");
  // Credentials stay out of the text.
  use("http://kim:secret@127.0.0.1:" + std::to_string(srv.port()) + "/api/feedback");
  auto r = send_report(*net, "feedback", "m", false);
  EXPECT_EQ(r.error(), "post: " + srv.url() + ": status code 500");
  EXPECT_EQ(srv.requests().size(), 2u);

  use("ftp://127.0.0.1/x");
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error(), "post: ftp://127.0.0.1/x: Unknown Scheme");
  use("http://example.com/api/feedback");
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error(), "post: http://example.com/api/feedback: Unknown Scheme");
  use("");
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error().rfind("post: Bad URL", 0), 0u);
  use("http://127.0.0.1:1/x");  // nobody listens
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error().rfind("post: http://127.0.0.1:1/x: Connection Failed", 0), 0u);
  EXPECT_EQ(srv.requests().size(), 2u);
}

TEST_F(Report, Redirects) {
  test::LoopbackServer target(home.root() / "t", json::array({{{"status", 500}}}));
  test::LoopbackServer srv(home.root() / "srv", json::array({
                                                    {{"status", 307}, {"location", "http://example.com/steal"}},
                                                    {{"status", 308}, {"location", target.url("/second")}},
                                                }));
  use(srv.url());
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error(), "post: http://example.com/steal: Unknown Scheme");
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error(),
            "post: " + target.url("/second") + ": status code 500 (redirected from " + srv.url() + ")");
  auto moved = target.requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["method"], "POST");  // 308 keeps the request
  test::LoopbackServer loop(home.root() / "loop", json::array({{{"status", 302}, {"location", "/again"}}}));
  use(loop.url());
  EXPECT_EQ(send_report(*net, "feedback", "m", false).error().find("Too Many Redirects") != std::string::npos, true);
}

TEST_F(Report, SelfSignedCertificateIsRefused) {
  test::LoopbackServer srv(home.root() / "srv", ok(R"({"id":"tls"})"), true);
  ASSERT_FALSE(srv.cert().empty());
  use(srv.url("/api/feedback", "https"));
  auto r = send_report(*net, "feedback", "m", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("post: " + srv.url("/api/feedback", "https") + ": Connection Failed: ", 0), 0u)
      << r.error();
  EXPECT_TRUE(srv.requests().empty());

  // The same server with its certificate trusted answers over verified TLS.
  platform::HttpsPost p;
  p.url = srv.url("/api/feedback", "https");
  p.body = "{}";
  p.content_type = "application/json";
  p.ca_file = srv.cert();
  auto a = platform::https_post(p);
  EXPECT_EQ(a.outcome, platform::HttpsAnswer::Outcome::Ok) << a.error;
  EXPECT_EQ(a.body, R"({"id":"tls"})");
}

TEST_F(Report, TimeOutWhileTheBodyIsRead) {
  // The server answers its headers at once, then holds the rest of the body for an hour.
  test::LoopbackServer srv(home.root() / "srv", json::array({{{"status", 200}, {"body", "{"}, {"stall_body", 3600}}}));
  platform::HttpsPost p;
  p.url = srv.url();
  p.body = "{}";
  p.content_type = "application/json";
  // A budget too short for even the headers on a busy machine times out before them, which
  // is another outcome: such a try is repeated with twice the budget.
  platform::HttpsAnswer a;
  for (auto budget = std::chrono::milliseconds(1500); budget <= std::chrono::minutes(2); budget *= 2) {
    p.timeout = budget;
    a = platform::https_post(p);
    if (a.outcome != platform::HttpsAnswer::Outcome::Failed || a.error.find(": Network Error: ") == std::string::npos)
      break;
  }
  EXPECT_EQ(a.outcome, platform::HttpsAnswer::Outcome::BodyTimeout) << a.error;
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.error, "operation timed out");
}

TEST_F(Report, StalledServerEndsAfterTwentySeconds) {
  // The server holds its answer for an hour: only the report's own limit can end the wait.
  test::LoopbackServer srv(home.root() / "srv", json::array({{{"status", 200}, {"body", "{}"}, {"stall", 3600}}}));
  use(srv.url());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = send_report(*net, "feedback", "m", false);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("post: " + srv.url() + ": Network Error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // It did not give up well before its twenty seconds (a busy machine can only make it later).
  EXPECT_GE(waited, std::chrono::seconds(19));
  EXPECT_EQ(srv.requests().size(), 1u);
}

}  // namespace
}  // namespace lv::diagnostics
