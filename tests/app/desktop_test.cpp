// The real program in a private desktop session (tests/desktop/session): start, set-up,
// single instance, start at log-on and a global shortcut pressed through XTest.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/single_instance.h"
#include "support/desktop.h"
#include "support/temp_home.h"

// After the rest: Xlib's macros would clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ctrl+Alt+C held through the key's own auto-repeats. XTest drops a second press of a key
// already down, so the repeats are the X server's; the release is queued on the server to
// come a repeat delay and three intervals after the press, and since the repeats run on that
// same clock, at least one comes before the release however slow this machine is. Returns
// once the server has handled the release (the round trip of XSync), or an error.
std::optional<std::string> hold_shortcut_through_repeats() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return "no X display";
  const KeyCode c = XKeysymToKeycode(d, XK_c), ctrl = XKeysymToKeycode(d, XK_Control_L),
                alt = XKeysymToKeycode(d, XK_Alt_L);
  XKeyboardState kb{};
  XGetKeyboardControl(d, &kb);
  XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!desc || XkbGetControls(d, XkbRepeatKeysMask, desc) != Success || !desc->ctrls) {
    if (desc) XkbFreeKeyboard(desc, 0, True);
    XCloseDisplay(d);
    return "no keyboard controls";
  }
  const unsigned long hold = desc->ctrls->repeat_delay + 3ul * desc->ctrls->repeat_interval;
  XkbFreeKeyboard(desc, 0, True);
  if (!kb.global_auto_repeat || !(kb.auto_repeats[c / 8] & (1 << (c % 8)))) {
    XCloseDisplay(d);
    return "the server does not repeat the key";
  }
  for (KeyCode k : {ctrl, alt, c}) XTestFakeKeyEvent(d, k, True, CurrentTime);
  XTestFakeKeyEvent(d, c, False, hold);
  for (KeyCode k : {alt, ctrl}) XTestFakeKeyEvent(d, k, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return std::nullopt;
}

// Whether no client holds the keyboard: the program takes it from a shortcut's press until
// its flow has the overlay or has ended.
bool keyboard_free() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const bool free = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  if (free) XUngrabKeyboard(d, CurrentTime);
  XCloseDisplay(d);
  return free;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    home_ = std::make_unique<TempHome>();
    run_dir_ = home_->root() / "run";
    fs::create_directories(run_dir_);
    fs::permissions(run_dir_, fs::perms::owner_all);
    home_->setenv("XDG_RUNTIME_DIR", run_dir_.string());
  }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }
  fs::path log_file() const { return home_->root() / ".local/state/Lumivane/logs/Lumivane.log"; }
  std::string log() const {
    std::ifstream in(log_file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int count(const std::string& needle) const {
    const std::string text = log();
    int n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
  }
  bool wait_log(const std::string& needle, int at_least = 1, std::chrono::milliseconds t = 20s) {
    return wait_until([&] { return count(needle) >= at_least; }, t);
  }
  void start(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{program_path().string()};
    for (auto& a : extra) argv.push_back(a);
    app_ = std::make_unique<Process>(argv, env);
    ASSERT_TRUE(wait_log("[setup] 완료")) << log();
  }
  // The messages' language of a start: only LANG counts.
  static std::map<std::string, std::string> locale(const std::string& lang) {
    return {{"LANG", lang}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}};
  }
  // Our managed top-level windows (the window manager lists mapped client windows only;
  // the pre-built overlay is unmanaged).
  // The main window is the only window the window manager manages (the pre-built overlay
  // is override-redirect), so a mapped main window is a non-empty client list.
  bool main_window_mapped() {
    auto r = run_command("xprop -root _NET_CLIENT_LIST");
    return r.out.find("0x") != std::string::npos;
  }

  std::unique_ptr<TempHome> home_;
  fs::path run_dir_;
  std::unique_ptr<Process> app_;
};

TEST_F(Desktop, FirstStartWritesSettingsAndAutostartEntry) {
  start();
  EXPECT_TRUE(fs::exists(home_->root() / ".config/Lumivane/settings.json"));
  const auto entry = home_->root() / ".config/autostart/lumivane.desktop";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(read_file(entry).find("\"--autostart\""), std::string::npos);
  EXPECT_EQ(count("Lumivane v1.9.0 시작 — setup 진입"), 1);
  EXPECT_EQ(count("(first_run=true, from_autostart=false)"), 1);
  EXPECT_TRUE(wait_until([&] { return main_window_mapped(); }, 10s));
}

// The web views' caches live in the cache home the environment names, in the program's
// folder there; the web-view data folder holds the pages' data only.
TEST_F(Desktop, WebViewCacheLivesInTheCacheHome) {
  const fs::path cache_home = home_->root() / "elsewhere-cache";
  start({}, {{"XDG_CACHE_HOME", cache_home.string()}});
  ASSERT_TRUE(wait_until([&] { return main_window_mapped(); }, 10s));
  const fs::path cache = cache_home / "Lumivane" / "webview";
  auto entries = [](const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      names.push_back(fs::relative(it->path(), dir).string());
    return names;
  };
  // The engine opens its caches once its first page has loaded.
  EXPECT_TRUE(wait_until([&] { return !entries(cache).empty(); }, 30s)) << "nothing cached in " << cache;
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(home_->root() / ".cache" / "Lumivane"));
  EXPECT_FALSE(fs::exists(home_->root() / ".local/share/Lumivane/webview/cache"));
  for (const auto& name : entries(home_->root() / ".local/share/Lumivane/webview"))
    EXPECT_EQ(name.rfind("data", 0), 0u) << name;
}

TEST_F(Desktop, SecondInstanceHandsOverAndExitsZero) {
  start();
  auto r = run_command(program_path().string() + " >/dev/null 2>&1; echo $?");
  EXPECT_EQ(r.out, "0\n");
  EXPECT_TRUE(wait_log("[single-instance] 중복 실행 감지 (autostart=false) — 창 표시=true"));
  auto a = run_command(program_path().string() + " --autostart >/dev/null 2>&1; echo $?");
  EXPECT_EQ(a.out, "0\n");
  EXPECT_TRUE(wait_log("[single-instance] 중복 실행 감지 (autostart=true) — 창 표시=false"));
  EXPECT_EQ(count("setup 진입"), 1);
}

// Without a runtime folder, another holder of the user's old abstract socket name (which
// never answers), and 300 idle connections on the running one's socket: the program starts,
// and a real second start still reaches it and ends with 0.
TEST_F(Desktop, NeitherAHeldNameNorIdleConnectionsKeepASecondStartOut) {
  home_->setenv("XDG_RUNTIME_DIR", std::nullopt);
  int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "lumivane-instance-" + std::to_string(::getuid());
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  // Another run on this machine may hold it already: held either way.
  if (::bind(squatter, reinterpret_cast<sockaddr*>(&a),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0) {
    ASSERT_EQ(::listen(squatter, 8), 0);
  }
  start();
  const fs::path sock = platform::SingleInstance::default_dir() / "instance.sock";
  ASSERT_EQ(sock.parent_path().parent_path(), home_->root() / ".cache/Lumivane/instance");
  ASSERT_TRUE(fs::is_socket(sock)) << sock;
  sockaddr_un s{};
  s.sun_family = AF_UNIX;
  std::memcpy(s.sun_path, sock.c_str(), sock.string().size() + 1);
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0; }, 20s))
        << "idle connection " << i;
    idle.push_back(fd);
  }
  auto r = run_command(program_path().string() + " 2>&1; echo rc=$?");
  EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
  EXPECT_TRUE(wait_log("[single-instance] 중복 실행 감지 (autostart=false) — 창 표시=true"));
  for (int fd : idle) ::close(fd);
  ::close(squatter);
  EXPECT_EQ(count("setup 진입"), 1);
}

// A folder where the socket goes: an empty one is cleared and the start goes on; one that
// holds something is named in the start's refusal, in the locale's language, and kept.
TEST_F(Desktop, AFolderWhereTheSocketGoesIsClearedOrNamed) {
  const fs::path sock = platform::SingleInstance::default_dir() / "instance.sock";
  write_file(sock / "kept.txt", "the user's");
  auto r = run_command("LC_ALL= LC_MESSAGES= LANG=C.UTF-8 " + program_path().string() + " 2>&1; echo rc=$?");
  EXPECT_NE(r.out.find("Lumivane: single instance: " + sock.string() +
                       " is a folder and cannot be removed (Directory not empty); remove it and start again"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rc=1"), std::string::npos) << r.out;
  r = run_command("LC_ALL= LC_MESSAGES= LANG=ko_KR.UTF-8 " + program_path().string() + " 2>&1; echo rc=$?");
  EXPECT_NE(r.out.find("Lumivane: 단일 실행: " + sock.string() + "은(는) 폴더여서 지울 수 없습니다"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rc=1"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(sock / "kept.txt"));
  fs::remove(sock / "kept.txt");
  start();
  EXPECT_TRUE(fs::is_socket(sock));
}

TEST_F(Desktop, ClosingMainHidesItAndASecondStartShowsIt) {
  start();
  ASSERT_TRUE(wait_until([&] { return main_window_mapped(); }, 10s));
  // The window manager's close (Alt+F4 in openbox) asks the window to close.
  run_command(
      "w=$(xprop -root _NET_CLIENT_LIST | grep -o '0x[0-9a-f]*' | head -1); "
      "xdotool windowactivate --sync $w 2>/dev/null; xdotool key alt+F4");
  ASSERT_TRUE(wait_until([&] { return !main_window_mapped(); }, 10s));
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(run_command(program_path().string() + " >/dev/null 2>&1; echo $?").out, "0\n");
  EXPECT_TRUE(wait_until([&] { return main_window_mapped(); }, 10s));
}

TEST_F(Desktop, AutostartKeepsMainHidden) {
  start({"--autostart"});
  EXPECT_EQ(count("(first_run=true, from_autostart=true)"), 1);
  // The tray menu is answered by the main loop after setup: a main window shown by the start
  // would have been asked for before that answer.
  ASSERT_TRUE(wait_until([&] { return !tray_menu_layout().empty(); }, 60s)) << "no tray icon";
  EXPECT_FALSE(main_window_mapped());
}

TEST_F(Desktop, ShortcutThroughXTestStartsOneRegionFlow) {
  start({"--autostart"});
  const std::string line = "[shortcut] 이미지 영역 캡처";
  // Nothing is on this screen, so each flow ends at its copy of the black screen. The next
  // press comes once the flow has let the keyboard go, as a user's next press does: one that
  // came while it still held the keys would be the flow's, not a shortcut.
  auto flow_ended = [&](int n) {
    return wait_until(
        [&] {
          return count("[overlay] activated") > 0 || (count("[capture] precapture failed") >= n && keyboard_free());
        },
        30s);
  };
  run_command("xdotool key ctrl+alt+c");
  ASSERT_TRUE(wait_log(line, 1, 60s));
  ASSERT_TRUE(flow_ended(1)) << "the keyboard is still held";
  // With NumLock on the combination still matches. Each press is counted after the next one
  // has come through: a second flow of the same press would have been logged before it.
  run_command("xdotool key Num_Lock; xdotool key ctrl+alt+c; xdotool key Num_Lock");
  ASSERT_TRUE(wait_log(line, 2, 60s));
  EXPECT_EQ(count(line), 2);
  ASSERT_TRUE(flow_ended(2)) << "the keyboard is still held";
  // Held down through the key's own repeats, as a user holds it: one press. The press after
  // it comes behind the repeats, so once it is counted they have all been seen.
  auto held = hold_shortcut_through_repeats();
  ASSERT_FALSE(held) << *held;
  ASSERT_TRUE(wait_log(line, 3, 60s));
  ASSERT_TRUE(flow_ended(3)) << "the keyboard is still held";
  run_command("xdotool key ctrl+alt+c");
  ASSERT_TRUE(wait_log(line, 4, 60s));
  EXPECT_EQ(count(line), 4);
}

// The tray icon registers with the session's StatusNotifierWatcher; its DBusMenu carries the
// labels, and choosing Quit there ends the program with status 0.
TEST_F(Desktop, TrayMenuOverDBusAndQuit) {
  start({"--autostart"}, locale("ko_KR.UTF-8"));
  std::string layout;
  ASSERT_TRUE(wait_until(
      [&] {
        layout = tray_menu_layout();
        return layout.find("종료") != std::string::npos;
      },
      10s))
      << layout;
  EXPECT_NE(layout.find("영역 지정 캡처\\tCtrl+Alt+C"), std::string::npos) << layout;
  EXPECT_NE(layout.find("열린 창 없음"), std::string::npos);
  click_tray_item("종료");
  auto status = app_->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(count("[tray] 종료"), 1);
}

// The icon's own activation (the host's Activate, a left click on most hosts) shows the main
// window; the menu is built anew when the host is about to show it, with the windows open then.
TEST_F(Desktop, TrayActivateShowsMainAndOpeningTheMenuListsTheWindowsOpenNow) {
  const int port = free_port();
  auto env = locale("en_US.UTF-8");
  env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
  start({"--autostart"}, env);
  ASSERT_TRUE(wait_until([&] { return tray_menu_layout().find("'Quit'") != std::string::npos; }, 10s));
  EXPECT_FALSE(main_window_mapped());
  auto r = run_command(find_tray_menu_shell() +
                       "gdbus call --session --dest $svc --object-path $path "
                       "--method org.kde.StatusNotifierItem.Activate 0 0 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(wait_until([&] { return main_window_mapped(); }, 10s));
  EXPECT_EQ(count("[tray-evt] Activate"), 1);
  // Once the page has rendered (and named its language), a window opened now is listed only
  // when the menu opens.
  std::string e;
  ASSERT_TRUE(wait_until(
      [&] {
        return drive(port, "=lumivane://localhost/", "document.querySelector('.ms-question') !== null", &e) == "true";
      },
      30s))
      << e;
  Process probe({"/usr/bin/python3", "-c",
                 "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
                 "w = Gtk.Window(title='Tray probe window'); w.set_default_size(200, 100); "
                 "w.show_all(); Gtk.main()"});
  ASSERT_TRUE(wait_until(
      [&] {
        return run_command("xdotool search --onlyvisible --name 'Tray probe window'").out.find_first_of("0123456789") !=
               std::string::npos;
      },
      10s));
  EXPECT_EQ(tray_menu_layout().find("Tray probe window"), std::string::npos);
  r = run_command(find_tray_menu_shell() +
                  "gdbus call --session --dest $svc --object-path $menu --method com.canonical.dbusmenu.AboutToShow 0 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string layout;
  EXPECT_TRUE(wait_until(
      [&] {
        layout = tray_menu_layout();
        return layout.find("'Tray probe window'") != std::string::npos;
      },
      10s))
      << layout;
  // Its item captures that window.
  click_tray_item("Tray probe window");
  EXPECT_TRUE(wait_until([&] { return count("[window-capture] captured hwnd 0x") == 1; }, 30s));
}

// The tray's labels follow the language the main page starts in: the locale's until the
// page speaks, then the page's (its `language` setting, or the browser's language).
TEST_F(Desktop, TrayLabelsFollowTheLanguageThePageStartsIn) {
  struct Case {
    const char* lang;
    const char* setting;  // written before the start; nullptr: a fresh store
    const char* quit;
    const char* region;
  } cases[] = {
      {"en_US.UTF-8", nullptr, "'Quit'", "Capture area\\tCtrl+Alt+C"},
      {"ko_KR.UTF-8", nullptr, "'종료'", "영역 지정 캡처\\tCtrl+Alt+C"},
      {"en_US.UTF-8", "ko", "'종료'", "영역 지정 캡처\\tCtrl+Alt+C"},
      {"ko_KR.UTF-8", "en", "'Quit'", "Capture area\\tCtrl+Alt+C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " / " + (c.setting ? c.setting : "fresh"));
    app_.reset();
    fs::remove_all(home_->root() / ".config/Lumivane");
    if (c.setting)
      write_file(home_->root() / ".config/Lumivane/settings.json",
                 std::string("{\"language\": \"") + c.setting + "\", \"onboarding_completed\": true}");
    const int port = free_port();
    auto env = locale(c.lang);
    env["WEBKIT_INSPECTOR_HTTP_SERVER"] = "127.0.0.1:" + std::to_string(port);
    // A run folder of its own for each start.
    const fs::path run = home_->root() / ("run-" + std::to_string(port));
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    env["XDG_RUNTIME_DIR"] = run.string();
    const int started = count("[setup] 완료");
    app_ = std::make_unique<Process>(std::vector<std::string>{program_path().string()}, env);
    ASSERT_TRUE(wait_log("[setup] 완료", started + 1)) << log();
    // The main page has loaded its settings and rendered in its language.
    std::string e;
    ASSERT_TRUE(wait_until(
        [&] {
          auto r = drive(port, "=lumivane://localhost/", "document.querySelector('.ms-question') !== null", &e);
          return r == "true";
        },
        30s))
        << e;
    std::string layout;
    EXPECT_TRUE(wait_until(
        [&] {
          layout = tray_menu_layout();
          return layout.find(c.quit) != std::string::npos && layout.find(c.region) != std::string::npos;
        },
        10s))
        << layout;
  }
}

TEST_F(Desktop, CombinationHeldByAnotherClientIsReported) {
  // Another client (a second copy with its own folders) grabs every default first.
  const auto other = home_->root() / "other";
  fs::create_directories(other / "run");
  fs::permissions(other / "run", fs::perms::owner_all);
  Process first({program_path().string(), "--autostart"},
                {{"HOME", other.string()},
                 {"XDG_CONFIG_HOME", (other / ".config").string()},
                 {"XDG_DATA_HOME", (other / ".local/share").string()},
                 {"XDG_STATE_HOME", (other / ".local/state").string()},
                 {"XDG_CACHE_HOME", (other / ".cache").string()},
                 {"XDG_RUNTIME_DIR", (other / "run").string()}});
  const auto other_log = other / ".local/state/Lumivane/logs/Lumivane.log";
  ASSERT_TRUE(wait_until(
      [&] {
        return fs::exists(other_log) && read_file(other_log).find("[setup] 완료") != std::string::npos;
      },
      20s));
  start({"--autostart"});
  EXPECT_EQ(count("[shortcut] 일부 글로벌 단축키 등록 실패(다른 앱이 선점): 이미지 캡처, 전체 화면, 창 캡처, "
                  "동영상, 동영상 전체화면, 동영상 창, 스크롤 캡처. 앱은 정상 실행되며 설정에서 변경 가능."),
            1)
      << log();
}

}  // namespace
}  // namespace lv::test
