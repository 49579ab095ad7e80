// The crash record of an earlier run offered at start and sent, and the page's feedback
// command, against a loopback report endpoint: what reaches it holds no home path or login.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <regex>

#include "desktop/road.h"
#include "diagnostics/loopback_server.h"
#include "diagnostics/unpack.h"

namespace lv::test {
namespace {

using nlohmann::json;

class Feedback : public Road {
 protected:
  std::unique_ptr<LoopbackServer> srv_;
  std::string login_;
  void before_start() override {
    srv_ = std::make_unique<LoopbackServer>(home_.root() / "srv",
                                            json::array({{{"status", 200}, {"body", R"({"id":"r-1"})"}}}));
    env_["LUMIVANE_FEEDBACK_URL"] = srv_->url();
    if (const passwd* pw = getpwuid(getuid())) login_ = pw->pw_name;
    write_file(home_.root() / ".local/state/Lumivane/logs/panic.log",
               "2026-12-15 10:00:00.000 PANIC at src/a.cpp:1:2: could not open " + home_.root().string() +
                   "/Pictures/x.png for " + login_ + "\nstack\nraw frames (module+rva):\n0x1\n");
  }
  std::string prompt_window() {
    auto r = run_command("xdotool search --name '^Lumivane (오류 보고|error report)$' | head -n1");
    std::string id = r.out;
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }
  // Every attachment of a recorded request, decompressed.
  std::vector<std::string> attachments(const json& request) {
    std::vector<std::string> out;
    const json body = json::parse(std::string(request["body"]));
    for (const auto& f : body["files"])
      out.push_back(gunzip(base64_decode(f["gzip_base64"])));
    return out;
  }
};

// Activates the prompt and waits until it holds the X input focus: keys typed next are its.
void focus_prompt(const std::string& win) {
  run_command("xdotool windowactivate --sync " + win);
  EXPECT_TRUE(wait_until([&] { return run_command("xdotool getwindowfocus").out == win + "\n"; }, std::chrono::seconds(60)))
      << "focus " << run_command("xdotool getwindowfocus").out << ", prompt " << win;
}

TEST_F(Feedback, CrashRecordPromptSendsOneMaskedPanicReport) {
  std::string win;
  ASSERT_TRUE(wait_until([&] { return !(win = prompt_window()).empty(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(srv_->requests().empty());
  // The confirming button is the default one: Return in the focused prompt chooses it.
  focus_prompt(win);
  run_command("xdotool key Return");
  ASSERT_TRUE(wait_until([&] { return srv_->requests().size() == 1; }, std::chrono::seconds(25)));
  const auto req = srv_->requests()[0];
  const auto body = json::parse(std::string(req["body"]));
  EXPECT_EQ(body["kind"], "panic");
  const auto files = attachments(req);
  ASSERT_FALSE(files.empty());
  EXPECT_NE(files.back().find("could not open /home/****/Pictures/x.png for ****"), std::string::npos) << files.back();
  const std::regex word("(^|[^A-Za-z0-9_])" + login_ + "([^A-Za-z0-9_]|$)");
  for (const auto& f : files) {
    EXPECT_EQ(f.find(home_.root().string()), std::string::npos);
    if (login_.size() >= 3) {
      EXPECT_FALSE(std::regex_search(f, word));
    }
  }
  // The prompt is gone, and a second start does not ask again.
  EXPECT_TRUE(wait_until([&] { return prompt_window().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(read_file(home_.root() / ".local/state/Lumivane/logs/panic.reported"),
            std::to_string(std::filesystem::file_size(home_.root() / ".local/state/Lumivane/logs/panic.log")));
}

TEST_F(Feedback, ClosingThePromptSendsNothing) {
  std::string win;
  ASSERT_TRUE(wait_until([&] { return !(win = prompt_window()).empty(); }, std::chrono::seconds(20)));
  focus_prompt(win);
  run_command("xdotool key Escape");
  const auto log = home_.root() / ".local/state/Lumivane/logs/Lumivane.log";
  EXPECT_TRUE(wait_until([&] { return read_file(log).find("[feedback] panic 리포트 전송 거절") != std::string::npos; },
                         std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return prompt_window().empty(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(srv_->requests().empty());
}

TEST_F(Feedback, PageFeedbackReachesTheEndpoint) {
  // Up to the first request libcurl stays out of the program: the main page's update check at
  // start asks nothing of the network when no update endpoint is set.
  const auto log = home_.root() / ".local/state/Lumivane/logs/Lumivane.log";
  ASSERT_TRUE(wait_until([&] { return read_file(log).find("[updater] check failed") != std::string::npos; },
                         std::chrono::seconds(30)))
      << "the main page's update check at start never ended";
  // A build with an update endpoint of its own asks the network at start.
  if (read_file(log).find("no update endpoint is set") != std::string::npos) {
    EXPECT_FALSE(maps_file(app_->pid(), "lumivane-net.so"));
    EXPECT_FALSE(maps_file(app_->pid(), "libcurl"));
  }
  std::string e;
  auto id = eval_main("window.lumivane.invoke('send_feedback', {message: 'from the page', includeLogs: true})", &e);
  ASSERT_EQ(id.value_or(e), "\"r-1\"");
  EXPECT_TRUE(maps_file(app_->pid(), "lumivane-net.so"));
  EXPECT_TRUE(maps_file(app_->pid(), "libcurl"));
  auto reqs = srv_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto body = json::parse(std::string(reqs[0]["body"]));
  EXPECT_EQ(body["kind"], "feedback");
  EXPECT_EQ(body["message"], "from the page");
  ASSERT_EQ(body["files"].size(), 2u);
  EXPECT_EQ(body["files"][0]["name"], "Lumivane.log");
  for (const auto& f : attachments(reqs[0])) EXPECT_EQ(f.find(home_.root().string()), std::string::npos);
  auto refused = eval_main(
      "window.lumivane.invoke('send_feedback', {message: '  ', includeLogs: false})"
      ".then(() => 'sent', e => String(e))",
      &e);
  EXPECT_EQ(refused.value_or(e), "\"nothing to send\"");
}

TEST_F(Feedback, AboutTabSendReachesTheEndpoint) {
  std::string e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.ms-settings-btn') !== null", &e) == "true"; },
                         std::chrono::seconds(20)))
      << e;
  ASSERT_TRUE(eval_main("document.querySelector('.ms-settings-btn').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-tab[data-tab=about]') !== null", &e) == "true"; },
                         std::chrono::seconds(10)))
      << e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-tab[data-tab=about]').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-feedback-text') !== null", &e) == "true"; },
                         std::chrono::seconds(10)))
      << e;
  // Typed as the page sees typing: the field's own value setter, then an input event.
  ASSERT_TRUE(eval_main(
      "(() => { const t = document.querySelector('.sp-feedback-text');"
      " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, 'about tab');"
      " t.dispatchEvent(new Event('input', {bubbles: true})); return 1; })()",
      &e))
      << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-send').disabled", &e) == "false"; },
                         std::chrono::seconds(5)))
      << e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-send').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return srv_->requests().size() == 1; }, std::chrono::seconds(25)));
  const auto body = json::parse(std::string(srv_->requests()[0]["body"]));
  EXPECT_EQ(body["kind"], "feedback");
  EXPECT_EQ(body["message"], "about tab");
  EXPECT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-feedback-msg.tone-accent') !== null", &e) == "true"; },
                         std::chrono::seconds(10)))
      << e;
}

}  // namespace
}  // namespace lv::test
