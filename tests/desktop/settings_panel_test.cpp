// The settings panel of the real program under the desktop session: the tray opens it on
// its tab, a shortcut captured from the keyboard is stored in settings.json and grabbed at
// once, a combination another X client holds is refused, and the start-up switch writes and
// removes the autostart entry. The About tab's update check reaches a loopback HTTPS endpoint
// and its install answers unavailable.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/minisign_fixture.h"
#include "desktop/road.h"
#include "diagnostics/loopback_server.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Panel : public Road {
 protected:
  void before_start() override {
    // English texts whatever the session's locale.
    env_["LANG"] = "en_US.UTF-8";
    env_["LC_ALL"] = "";
    env_["LC_MESSAGES"] = "";
  }
  fs::path settings_file() const { return home_.root() / ".config/Lumivane/settings.json"; }
  fs::path log_file() const { return home_.root() / ".local/state/Lumivane/logs/Lumivane.log"; }
  static std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int count_log(const std::string& needle) const {
    const std::string t = text_of(log_file());
    int n = 0;
    for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }
  // The main page has rendered; the tray item opens the panel on `tab`.
  void open_from_tray(const std::string& item, const std::string& tab) {
    std::string e;
    ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.ms-question') !== null", &e) == "true"; }, 20s)) << e;
    ASSERT_TRUE(wait_until([&] { return tray_menu_layout().find("'" + item + "'") != std::string::npos; }, 10s));
    click_tray_item(item);
    ASSERT_TRUE(wait_until([&] {
      return eval_main("document.querySelector('.sp-panel')?.getAttribute('data-tab') ?? ''", &e) == "\"" + tab + "\"";
    }, 10s)) << e;
  }
  // Starts capturing on the image row and gives the main window the keyboard.
  void capture_image_row() {
    std::string e;
    ASSERT_TRUE(eval_main("document.querySelector('.sp-sc-row[data-row=image] .sp-keybox').click(), 1", &e)) << e;
    ASSERT_TRUE(wait_until([&] {
      return eval_main("document.querySelector('.sp-keybox.is-capturing')?.textContent ?? ''", &e) == "\"Press a key…\"";
    }, 10s)) << e;
    // The main window is the one window the window manager manages (the overlay is override-redirect).
    run_command("w=$(xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | head -1); "
                "xdotool windowactivate --sync $w 2>/dev/null");
    ASSERT_TRUE(wait_until([&] { return eval_main("document.hasFocus()", &e) == "true"; }, 10s))
        << "the main page never had the keyboard: " << e;
  }
};

TEST_F(Panel, TrayShortcutItemOpensTheShortcutsTabAndACapturedComboIsStoredAndGrabbed) {
  open_from_tray("Edit shortcuts", "shortcut");
  capture_image_row();
  run_command("xdotool keydown ctrl keydown alt key k keyup alt keyup ctrl");
  ASSERT_TRUE(wait_until([&] { return text_of(settings_file()).find("\"global_image\": \"Ctrl+Alt+K\"") != std::string::npos; }, 10s))
      << text_of(settings_file());
  std::string e;
  EXPECT_EQ(eval_main("document.querySelector('.sp-sc-row[data-row=image] .sp-keybox').textContent", &e).value_or(e),
            "\"Ctrl+Alt+K\"");
  // The new combination takes effect at once; the old one is free.
  const std::string line = "[shortcut] 이미지 영역 캡처";
  const int before = count_log(line);
  run_command("xdotool key ctrl+alt+k");
  EXPECT_TRUE(wait_until([&] { return count_log(line) == before + 1; }, 10s)) << text_of(log_file());
}

TEST_F(Panel, ACombinationAnotherClientHoldsShowsTheRegisterFailure) {
  const fs::path ready = home_.root() / "grabbed";
  Process grabber({LV_KEY_GRABBER, ready.string(), "j"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }, 10s));
  open_from_tray("Edit shortcuts", "shortcut");
  capture_image_row();
  run_command("xdotool keydown ctrl keydown alt key j keyup alt keyup ctrl");
  std::string e;
  ASSERT_TRUE(wait_until([&] {
    return eval_main("document.querySelector('.sp-toast')?.textContent ?? ''", &e) ==
           "\"This shortcut is in use by another app or cannot be registered.\"";
  }, 10s)) << e;
  EXPECT_NE(text_of(settings_file()).find("\"global_image\": \"Ctrl+Alt+C\""), std::string::npos) << text_of(settings_file());
  EXPECT_EQ(eval_main("document.querySelector('.sp-sc-row[data-row=image] .sp-keybox').textContent", &e).value_or(e),
            "\"Ctrl+Alt+C\"");
}

TEST_F(Panel, TheStartUpSwitchRemovesAndCreatesTheAutostartEntry) {
  const fs::path entry = home_.root() / ".config/autostart/lumivane.desktop";
  ASSERT_TRUE(wait_until([&] { return fs::exists(entry); }, 10s));
  open_from_tray("Settings", "general");
  const std::string click = "document.querySelector('.sp-switch[data-field=auto_start]').click(), 1";
  const std::string state = "document.querySelector('.sp-switch[data-field=auto_start]').getAttribute('aria-checked')";
  std::string e;
  ASSERT_EQ(eval_main(state, &e).value_or(e), "\"true\"");
  ASSERT_TRUE(eval_main(click, &e)) << e;
  ASSERT_TRUE(wait_until([&] { return !fs::exists(entry); }, 10s));
  ASSERT_TRUE(wait_until([&] { return eval_main(state) == "\"false\""; }, 10s));
  EXPECT_TRUE(wait_until([&] { return text_of(settings_file()).find("\"auto_start\": false") != std::string::npos; }, 10s));
  ASSERT_TRUE(eval_main(click, &e)) << e;
  ASSERT_TRUE(wait_until([&] { return fs::exists(entry); }, 10s));
  EXPECT_NE(text_of(entry).find("--autostart"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return text_of(settings_file()).find("\"auto_start\": true") != std::string::npos; }, 10s));
}

// Feedback from the About tab, with logs attached, against a loopback report endpoint.
class PanelFeedback : public Panel {
 protected:
  std::unique_ptr<LoopbackServer> srv_;
  void before_start() override {
    Panel::before_start();
    srv_ = std::make_unique<LoopbackServer>(home_.root() / "srv",
                                            nlohmann::json::array({{{"status", 200}, {"body", R"({"id":"r-7"})"}}}));
    env_["LUMIVANE_FEEDBACK_URL"] = srv_->url();
  }
};

TEST_F(PanelFeedback, SendWithLogsReachesTheEndpointAndThanks) {
  open_from_tray("Settings", "general");
  std::string e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-tab[data-tab=about]').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-send') !== null") == "true"; }, 10s));
  // The logs are attached by default; an empty message goes as null.
  ASSERT_EQ(eval_main("document.querySelector('.sp-attach').checked", &e).value_or(e), "true");
  ASSERT_TRUE(eval_main("document.querySelector('.sp-send').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] {
    return eval_main("document.querySelector('.sp-feedback-msg')?.textContent ?? ''", &e) == "\"Sent. Thank you!\"";
  }, 20s)) << e;
  auto reqs = srv_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto body = nlohmann::json::parse(std::string(reqs[0]["body"]));
  EXPECT_EQ(body["kind"], "feedback");
  // The page sent no message (null); the report carries it empty.
  EXPECT_TRUE(body["message"].is_null() || body["message"] == "") << body["message"];
  EXPECT_FALSE(body["files"].empty());
}

// The self-updater against a loopback HTTPS endpoint serving a signed manifest of a newer
// version: the main page's banner, the About tab's offer, and the install refused on Linux.
class PanelUpdate : public Panel {
 protected:
  std::unique_ptr<LoopbackServer> srv_;
  void before_start() override {
    Panel::before_start();
    const nlohmann::json manifest = {
        {"version", "2.0.0"},
        {"notes", "Faster captures"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://example.org/lumivane.AppImage"}, {"signature", kMinisignToolSignature}}},
          {"linux-aarch64", {{"url", "https://example.org/lumivane.AppImage"}, {"signature", kMinisignToolSignature}}}}}};
    srv_ = std::make_unique<LoopbackServer>(home_.root() / "srv",
                                            nlohmann::json::array({{{"status", 200}, {"body", manifest.dump()}}}), true);
    env_["LUMIVANE_UPDATE_HOST"] = "127.0.0.1:" + std::to_string(srv_->port());
    env_["LUMIVANE_UPDATE_PUBLIC_KEY"] = kMinisignToolKey;
    env_["LUMIVANE_UPDATE_CA_FILE"] = srv_->cert();
  }
};

TEST_F(PanelUpdate, ANewerSignedVersionIsOfferedAndItsInstallIsRefused) {
  ASSERT_FALSE(srv_->cert().empty());
  std::string e;
  // The main page's start-up check shows the banner; the gear then opens the panel on About.
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.ms-question') !== null", &e) == "true"; }, 20s)) << e;
  ASSERT_TRUE(wait_until([&] { return !srv_->requests().empty(); }, 20s));
  ASSERT_TRUE(eval_main("document.querySelector('.ms-settings-btn').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] {
    return eval_main("document.querySelector('.sp-update-msg')?.textContent ?? ''", &e) == "\"A new version is available.\"";
  }, 20s)) << e << " " << text_of(log_file());
  ASSERT_TRUE(eval_main("document.querySelector('.sp-update-updateNow').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] {
    return eval_main("document.querySelector('.sp-update-msg')?.textContent ?? ''", &e) ==
           "\"In-app install failed. Please update via the Microsoft Store.\"";
  }, 10s)) << e;
  EXPECT_EQ(eval_main("document.querySelectorAll('.sp-update-retry, .sp-update-viaWebsite').length", &e).value_or(e), "2");
  // Only the manifest was fetched, never a package.
  for (const auto& r : srv_->requests()) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["path"], "/updater/latest.json");
  }
  EXPECT_GE(srv_->requests().size(), 2u);
  EXPECT_GE(count_log("[updater] version 2.0.0 is offered"), 2);
}

}  // namespace
}  // namespace lv::test
