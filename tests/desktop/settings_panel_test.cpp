// The settings panel of the real program under the desktop session: the tray opens it on
// its tab, a shortcut captured from the keyboard is stored in settings.json and grabbed at
// once, a combination another X client (xbindkeys) holds comes to the recording field and is
// refused, the keyboard is free again once recording ends, and the start-up switch writes and
// removes the autostart entry, and a folder the real chooser picks is checked as a typed one.
// The About tab's update check reaches a loopback HTTPS endpoint
// and its install answers unavailable.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "app/minisign_fixture.h"
#include "desktop/road.h"
#include "desktop/xserver.h"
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
    ASSERT_TRUE(wait_until(
        [&] {
          return eval_main("document.querySelector('.sp-panel')?.getAttribute('data-tab') ?? ''", &e) == "\"" + tab + "\"";
        },
        10s))
        << e;
  }
  // Starts capturing on the image row and gives the main window the keyboard.
  void capture_image_row() {
    std::string e;
    ASSERT_TRUE(eval_main("document.querySelector('.sp-sc-row[data-row=image] .sp-keybox').click(), 1", &e)) << e;
    ASSERT_TRUE(wait_until(
        [&] {
          return eval_main("document.querySelector('.sp-keybox.is-capturing')?.textContent ?? ''", &e) == "\"Press a key…\"";
        },
        10s))
        << e;
    // The main window is the one window the window manager manages (the overlay is override-redirect).
    run_command(
        "w=$(xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | head -1); "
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
  // The page shows the combination once the native side has stored and grabbed it.
  std::optional<std::string> shown;
  EXPECT_TRUE(wait_until(
      [&] {
        shown = eval_main("document.querySelector('.sp-sc-row[data-row=image] .sp-keybox').textContent", &e);
        return shown == "\"Ctrl+Alt+K\"";
      },
      10s))
      << shown.value_or(e);
  // The new combination takes effect at once; the old one is free.
  const std::string line = "[shortcut] 이미지 영역 캡처";
  const int before = count_log(line);
  run_command("xdotool key ctrl+alt+k");
  EXPECT_TRUE(wait_until([&] { return count_log(line) == before + 1; }, 10s)) << text_of(log_file());
}

// Debian's xbindkeys holds Ctrl+Alt+J with a passive grab; each press it gets runs its
// command, which writes a file.
class PanelWithXbindkeys : public Panel {
 protected:
  void SetUp() override {
    Panel::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path rc = home_.root() / "xbindkeysrc";
    const fs::path ready = home_.root() / "xbindkeys-ready";
    write_file(rc, "\"touch '" + pressed_.string() + "'\"\n  control+alt + j\n\"touch '" + ready.string() +
                       "'\"\n  control+alt + k\n");
    xbindkeys_ = std::make_unique<Process>(std::vector<std::string>{"xbindkeys", "-n", "-f", rc.string()});
    // xbindkeys grabs all its combinations before it reads a key, so a press of the second
    // reaching it shows it holds the first. The probe has its own flag: a command of an
    // earlier probe press can still run after the one that was seen, and must not touch the
    // flag the tests read.
    ASSERT_TRUE(wait_until(
        [&] {
          run_command("xdotool key ctrl+alt+k");
          return fs::exists(ready);
        },
        20s))
        << "xbindkeys never ran its command";
  }
  // A press of Ctrl+Alt+J reaches xbindkeys (the panel holds no keyboard).
  bool press_reaches_xbindkeys() {
    fs::remove(pressed_);
    return wait_until(
        [&] {
          if (!fs::exists(pressed_)) run_command("xdotool key ctrl+alt+j");
          return fs::exists(pressed_);
        },
        20s);
  }
  std::string capturing_text() {
    return eval_main("document.querySelector('.sp-keybox.is-capturing')?.textContent ?? ''").value_or("?");
  }
  const fs::path pressed_ = home_.root() / "xbindkeys-pressed";
  std::unique_ptr<Process> xbindkeys_;
};

TEST_F(PanelWithXbindkeys, WhileAFieldRecordsACombinationAnotherClientHoldsComesToItAndIsRefused) {
  open_from_tray("Edit shortcuts", "shortcut");
  capture_image_row();
  run_command("xdotool keydown ctrl keydown alt key j keyup alt keyup ctrl");
  std::string e;
  ASSERT_TRUE(wait_until(
      [&] {
        return eval_main("document.querySelector('.sp-toast')?.textContent ?? ''", &e) ==
               "\"This shortcut is in use by another app or cannot be registered.\"";
      },
      10s))
      << e << "; xbindkeys got the press: " << fs::exists(pressed_);
  // The press came to the field, not to xbindkeys; the old value stays.
  EXPECT_FALSE(fs::exists(pressed_));
  EXPECT_NE(text_of(settings_file()).find("\"global_image\": \"Ctrl+Alt+C\""), std::string::npos) << text_of(settings_file());
  EXPECT_EQ(eval_main("document.querySelector('.sp-sc-row[data-row=image] .sp-keybox').textContent", &e).value_or(e),
            "\"Ctrl+Alt+C\"");
  // Recording ended with the chosen key: the keyboard is free again.
  EXPECT_EQ(capturing_text(), "\"\"");
  EXPECT_TRUE(press_reaches_xbindkeys());
}

TEST_F(PanelWithXbindkeys, TheKeyboardIsFreeOnceRecordingEndsByEscapeByAnotherWindowOrByClosing) {
  open_from_tray("Edit shortcuts", "shortcut");
  // Escape.
  capture_image_row();
  run_command("xdotool key Escape");
  ASSERT_TRUE(wait_until([&] { return capturing_text() == "\"\""; }, 10s)) << capturing_text();
  EXPECT_TRUE(press_reaches_xbindkeys()) << "after Escape";

  // Another window made active: the focus went, and recording with it.
  Process other({"xterm", "-T", "LV other window"});
  const std::string id = visible_window_id("LV other window", 30s);
  ASSERT_FALSE(id.empty());
  capture_image_row();
  run_command("xdotool windowactivate --sync " + id);
  ASSERT_TRUE(wait_until([&] { return capturing_text() == "\"\""; }, 10s)) << capturing_text();
  EXPECT_TRUE(press_reaches_xbindkeys()) << "after another window was activated";

  // The main window closed (it hides into the tray) while recording.
  capture_image_row();
  ASSERT_EQ(eval_main("window.lumivane.invoke('plugin:window|close').then(() => true, e => String(e))").value_or("?"), "true");
  EXPECT_TRUE(press_reaches_xbindkeys()) << "after the window was closed";
  EXPECT_TRUE(wait_until([&] { return capturing_text() == "\"\""; }, 10s)) << capturing_text();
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

// The folder chooser is held to the same checks as a folder the page names: a link to /etc
// picked in the real chooser is refused, the panel shows why, and the folder stays.
TEST_F(Panel, AFolderTheChooserPicksIsCheckedAndARefusalShows) {
  const fs::path link = home_.root() / "etc-link";
  fs::create_directory_symlink("/etc", link);
  open_from_tray("Settings", "general");
  std::string e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-tab[data-tab=edit]').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-change') !== null", &e) == "true"; }, 10s)) << e;
  auto shown = eval_main("document.querySelector('.sp-path').value", &e);
  ASSERT_TRUE(shown) << e;
  const std::string stored = text_of(settings_file());
  XServer x;
  const auto before = x.window_list("_NET_CLIENT_LIST");
  ASSERT_TRUE(eval_main("document.querySelector('.sp-change').click(), 1", &e)) << e;
  std::optional<Window> chooser;
  ASSERT_TRUE(wait_until(
      [&] {
        for (Window w : x.window_list("_NET_CLIENT_LIST"))
          if (std::find(before.begin(), before.end(), w) == before.end()) chooser = w;
        return chooser.has_value();
      },
      20s))
      << "no folder chooser";
  const std::string id = std::to_string(*chooser);
  run_command("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
  ASSERT_TRUE(wait_until([&] { return x.within(x.focus(), *chooser); }, 60s));
  // The location field takes the folder's path. Depending on how fast the field's completion
  // comes, a Return lists the folder, closes the completion list or picks the folder; each
  // leaves the chooser open until the folder is picked, so Return is pressed until it goes.
  auto chooser_open = [&] {
    const auto now = x.window_list("_NET_CLIENT_LIST");
    return std::find(now.begin(), now.end(), *chooser) != now.end();
  };
  run_command("xdotool key ctrl+l");
  run_command("xdotool type --delay 20 '" + link.string() + "/'");
  for (int i = 0; i < 6 && chooser_open(); ++i) {
    run_command("xdotool key Return");
    wait_until([&] { return !chooser_open(); }, 5s);
  }
  ASSERT_FALSE(chooser_open()) << "the chooser took no folder";
  std::optional<std::string> toast;
  EXPECT_TRUE(wait_until(
      [&] {
        toast = eval_main("document.querySelector('.sp-toast')?.textContent ?? ''");
        return toast && toast->find("Save folder (save_folder): a system folder cannot be the save folder") != std::string::npos;
      },
      20s))
      << toast.value_or("(no answer)");
  EXPECT_TRUE(wait_until(
      [&] {
        const auto now = x.window_list("_NET_CLIENT_LIST");
        return std::find(now.begin(), now.end(), *chooser) == now.end();
      },
      10s))
      << "the chooser is still open";
  EXPECT_EQ(eval_main("document.querySelector('.sp-path').value", &e).value_or(e), *shown);
  EXPECT_EQ(text_of(settings_file()), stored);
}

// The tour, replayed from the General tab, says where the icon waits on this desktop, in
// either language.
TEST_F(Panel, TheReplayedTourSaysTheIconWaitsInTheSystemTray) {
  open_from_tray("Settings", "general");
  std::string e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-replay').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until(
      [&] {
        auto step = eval_main("document.querySelector('.ob-card')?.getAttribute('data-step') ?? ''", &e);
        if (step == "\"tray\"") return true;
        eval_main("document.querySelector('.ob-next')?.click(), 1");
        return false;
      },
      10s))
      << e;
  auto body = eval_main("document.querySelector('.ob-body').innerText");
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("system tray"), std::string::npos) << *body;
  EXPECT_EQ(body->find("taskbar"), std::string::npos) << *body;
  EXPECT_EQ(body->find("Double-click"), std::string::npos) << *body;
  set_setting("language", "\"ko\"");
  ASSERT_TRUE(wait_until(
      [&] {
        body = eval_main("document.querySelector('.ob-body').innerText");
        return body && body->find("트레이") != std::string::npos;
      },
      10s))
      << body.value_or("?");
  EXPECT_NE(body->find("시스템 트레이"), std::string::npos) << *body;
  EXPECT_EQ(body->find("작업 표시줄"), std::string::npos) << *body;
  EXPECT_EQ(body->find("더블클릭"), std::string::npos) << *body;
}

// The save folder's "Change" opens the system's folder chooser titled in the program's
// language, not with the program's name.
TEST_F(Panel, TheFolderChooserIsTitledInTheInterfacesLanguage) {
  open_from_tray("Settings", "general");
  std::string e;
  auto chooser = [&](const std::string& title) {
    ASSERT_TRUE(eval_main("document.querySelector('.sp-tab[data-tab=edit]').click(), 1", &e)) << e;
    ASSERT_TRUE(wait_until([&] { return eval_main("!!document.querySelector('.sp-change')") == "true"; }, 10s));
    ASSERT_TRUE(eval_main("document.querySelector('.sp-change').click(), 1", &e)) << e;
    std::string id;
    ASSERT_TRUE(wait_until(
        [&] {
          id = run_command("xdotool search --onlyvisible --name '^" + title + "$' | head -n1").out;
          return !id.empty();
        },
        10s))
        << "no window titled " << title << "; windows: "
        << run_command("for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done").out;
    id.pop_back();
    run_command("xdotool windowactivate --sync " + id + " key Escape");
    EXPECT_TRUE(wait_until([&] { return run_command("xdotool search --onlyvisible --name '^" + title + "$'").out.empty(); }, 10s));
  };
  chooser("Select Folder");
  // Korean, picked on the General tab.
  ASSERT_TRUE(eval_main("document.querySelector('.sp-tab[data-tab=general]').click(), 1", &e)) << e;
  const std::string korean = "document.querySelector('.sp-toggle[data-field=language] .sp-tbtn[data-value=ko]')";
  ASSERT_TRUE(wait_until([&] { return eval_main("!!" + korean) == "true"; }, 10s));
  ASSERT_TRUE(eval_main(korean + ".click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main(korean + ".getAttribute('aria-pressed')") == "\"true\""; }, 10s));
  chooser("폴더 선택");
}

// "Update graphics driver" on the Video tab (shown where recording acceleration is missing,
// as under Xvfb) opens the maker's page or the general one in the desktop's browser: a fake
// browser that writes the URL it gets, from a .desktop file under XDG_DATA_HOME. Named the
// default by mimeapps.list, GIO launches it; without that and without a desktop database
// (as on this desktop, where GIO then knows no handler at all), xdg-open finds it.
enum class BrowserBy {
  MimeApps,
  DesktopFileOnly
};

class PanelDriverLink : public Panel, public testing::WithParamInterface<BrowserBy> {
 protected:
  void before_start() override {
    Panel::before_start();
    const fs::path browser = home_.root() / "fake-browser.sh";
    // Written whole, then renamed into place: a reader never sees half of it.
    write_file(browser, "#!/bin/sh\nprintf '%s' \"$1\" > '" + got_.string() + ".tmp' && mv '" + got_.string() + ".tmp' '" +
                            got_.string() + "'\n");
    fs::permissions(browser, fs::perms::owner_all);
    write_file(home_.root() / ".local/share/applications/lv-fake-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    if (GetParam() == BrowserBy::MimeApps)
      write_file(home_.root() / ".config/mimeapps.list",
                 "[Default Applications]\nx-scheme-handler/https=lv-fake-browser.desktop\n"
                 "x-scheme-handler/http=lv-fake-browser.desktop\n");
  }
  const fs::path got_ = home_.root() / "opened-url.txt";
};

TEST_P(PanelDriverLink, UpdateGraphicsDriverOpensTheDriverPageInTheBrowser) {
  if (GetParam() == BrowserBy::DesktopFileOnly &&
      run_command("gio mime x-scheme-handler/https 2>&1").out.find("Registered applications") != std::string::npos)
    GTEST_SKIP() << "this desktop registers a handler for https: GIO opens it, not xdg-open";
  open_from_tray("Settings", "general");
  std::string e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-tab[data-tab=video]').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-hw')?.getAttribute('data-state') ?? ''", &e) == "\"off\""; }, 20s))
      << "recording acceleration is not reported missing here: " << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-driver')?.textContent ?? ''", &e) == "\"Update graphics driver\""; }, 20s))
      << e;
  // The page the maker of this machine's graphics has, else the general one.
  auto vendor = eval_main("window.lumivane.invoke('gpu_vendor')", &e);
  ASSERT_TRUE(vendor) << e;
  const std::map<std::string, std::string> pages = {
      {"\"nvidia\"", "https://www.nvidia.com/Download/index.aspx"},
      {"\"intel\"", "https://www.intel.com/content/www/us/en/support/detect.html"},
      {"\"amd\"", "https://www.amd.com/en/support/download/drivers.html"},
  };
  const std::string expected = pages.count(*vendor) ? pages.at(*vendor) : "https://wiki.debian.org/GraphicsCard";
  ASSERT_TRUE(eval_main("document.querySelector('.sp-driver').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return fs::exists(got_) && !text_of(got_).empty(); }, 20s)) << "the browser got no URL";
  EXPECT_EQ(text_of(got_), expected);
}

INSTANTIATE_TEST_SUITE_P(Handlers, PanelDriverLink, testing::Values(BrowserBy::MimeApps, BrowserBy::DesktopFileOnly),
                         [](const auto& info) { return info.param == BrowserBy::MimeApps ? "MimeApps" : "DesktopFileOnly"; });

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
  ASSERT_TRUE(wait_until(
      [&] {
        return eval_main("document.querySelector('.sp-feedback-msg')?.textContent ?? ''", &e) == "\"Sent. Thank you!\"";
      },
      20s))
      << e;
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
  KeyPair key_;
  // The offered version and the one the package's record was made for.
  virtual std::string offered() const { return "2.0.0"; }
  void before_start() override {
    Panel::before_start();
    const nlohmann::json package = {{"url", "https://example.org/" + KeyPair::package_name(offered())},
                                    {"signature", key_.signature("2.0.0")}};
    const nlohmann::json manifest = {{"version", offered()},
                                     {"notes", "Faster captures"},
                                     {"pub_date", "2026-12-01T10:00:00Z"},
                                     {"platforms", {{"linux-x86_64", package}, {"linux-aarch64", package}}}};
    srv_ = std::make_unique<LoopbackServer>(home_.root() / "srv",
                                            nlohmann::json::array({{{"status", 200}, {"body", manifest.dump()}}}), true);
    env_["LUMIVANE_UPDATE_HOST"] = "127.0.0.1:" + std::to_string(srv_->port());
    env_["LUMIVANE_UPDATE_PUBLIC_KEY"] = key_.setting();
    env_["LUMIVANE_UPDATE_CA_FILE"] = srv_->cert();
  }
};

// The same endpoint offering 99.0.0 with the record of 2.0.0's package.
class PanelUpdateOfAnotherVersion : public PanelUpdate {
 protected:
  std::string offered() const override { return "99.0.0"; }
};

TEST_F(PanelUpdate, ANewerSignedVersionIsOfferedAndItsInstallIsRefused) {
  ASSERT_FALSE(srv_->cert().empty());
  std::string e;
  // The main page's start-up check shows the banner; the gear then opens the panel on About.
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.ms-question') !== null", &e) == "true"; }, 20s)) << e;
  ASSERT_TRUE(wait_until([&] { return !srv_->requests().empty(); }, 20s));
  ASSERT_TRUE(eval_main("document.querySelector('.ms-settings-btn').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until(
      [&] {
        return eval_main("document.querySelector('.sp-update-msg')?.textContent ?? ''", &e) == "\"A new version is available.\"";
      },
      20s))
      << e << " " << text_of(log_file());
  ASSERT_TRUE(eval_main("document.querySelector('.sp-update-updateNow').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until(
      [&] {
        return eval_main("document.querySelector('.sp-update-msg')?.textContent ?? ''", &e) ==
               "\"In-app install failed. Please update via the Microsoft Store.\"";
      },
      10s))
      << e;
  EXPECT_EQ(eval_main("document.querySelectorAll('.sp-update-retry, .sp-update-viaWebsite').length", &e).value_or(e), "2");
  // Only the manifest was fetched, never a package.
  for (const auto& r : srv_->requests()) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["path"], "/updater/latest.json");
  }
  EXPECT_GE(srv_->requests().size(), 2u);
  EXPECT_GE(count_log("[updater] version 2.0.0 is offered"), 2);
}

TEST_F(PanelUpdateOfAnotherVersion, ARecordForAnotherVersionIsRefusedAndThePanelSaysWhy) {
  std::string e;
  EXPECT_EQ(eval_main("window.lumivane.invoke('plugin:updater|check').then(v => 'offered ' + JSON.stringify(v), e => String(e))", &e)
                .value_or(e),
            "\"updater: the package signature: it is for lumivane_2.0.0_amd64.AppImage, not for the package "
            "lumivane_99.0.0_amd64.AppImage\"");
  // The About tab's check shows its message with that reason.
  ASSERT_TRUE(eval_main("document.querySelector('.ms-settings-btn').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-tab[data-tab=\"about\"]') !== null", &e) == "true"; }, 10s))
      << e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-tab[data-tab=\"about\"]').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("document.querySelector('.sp-check') !== null", &e) == "true"; }, 10s)) << e;
  ASSERT_TRUE(eval_main("document.querySelector('.sp-check').click(), 1", &e)) << e;
  ASSERT_TRUE(wait_until(
      [&] {
        return eval_main("document.querySelector('.sp-update-failure')?.textContent ?? ''", &e) ==
               "\"updater: the package signature: it is for lumivane_2.0.0_amd64.AppImage, not for the package "
               "lumivane_99.0.0_amd64.AppImage\"";
      },
      20s))
      << e;
  EXPECT_EQ(eval_main("document.querySelector('.sp-update-msg').textContent", &e).value_or(e),
            "\"Couldn't check for updates. Please try again later.\"");
}

}  // namespace
}  // namespace lv::test
