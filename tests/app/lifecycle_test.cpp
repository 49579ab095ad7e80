#include "app/lifecycle.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "core/shared_states.h"
#include "core/state_registry.h"
#include "fakes.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace lv::app {
namespace {

class AutoStartTest : public test::ShellTest {};

TEST_F(AutoStartTest, SetAutoStartStoresEffectiveState) {
  register_settings();
  autostart->forced_state = false;  // the user or the desktop keeps it off
  auto r = set_auto_start(true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_FALSE(settings->state->auto_start);
  EXPECT_TRUE(logged("[autostart] 해제됨"));
  autostart->forced_state.reset();
  autostart->fail_query = true;  // query fails after a successful enable: the request
  r = set_auto_start(true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(logged("[autostart] 등록됨"));
}

TEST_F(AutoStartTest, ErrorsAreAnsweredAndChangeNothing) {
  register_settings();
  autostart->fail_enable = "permission denied";
  auto r = set_auto_start(true);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "autolaunch enable: permission denied");
  autostart->fail_disable = "busy";
  EXPECT_EQ(set_auto_start(false).error(), "autolaunch disable: busy");
  EXPECT_EQ(settings->saves, 0);
  autostart->fail_enable.reset();
  settings->fail_save = "write: full";
  r = set_auto_start(true);
  EXPECT_EQ(r.error(), "write: full");
  EXPECT_TRUE(settings->state->auto_start);  // stays in memory
}

TEST_F(AutoStartTest, MigrationRunsOnceAndSavesOnlyThen) {
  ShellSettings first = default_shell_settings();
  migrate_auto_start(first);
  EXPECT_TRUE(first.autostart_migrated);
  EXPECT_TRUE(first.auto_start);
  EXPECT_TRUE(autostart->enabled);
  EXPECT_EQ(settings->saves, 1);
  // Later start, user turned it off: stays off, nothing written.
  autostart->enabled = false;
  ShellSettings later = first;
  migrate_auto_start(later);
  EXPECT_FALSE(later.auto_start);
  EXPECT_FALSE(autostart->enabled);
  EXPECT_EQ(settings->saves, 1);
  // A failing enable at the first start still marks the migration done.
  ShellSettings again = default_shell_settings();
  autostart->fail_enable = "no";
  migrate_auto_start(again);
  EXPECT_TRUE(again.autostart_migrated);
  EXPECT_FALSE(again.auto_start);
}

TEST(StartArguments, ExactMatchesOnly) {
  const char* a1[] = {"lumivane", "--autostart"};
  const char* a2[] = {"lumivane", "--Autostart", "--autostart=1", "--relaunch2"};
  const char* a3[] = {"lumivane", "x", "--relaunch"};
  EXPECT_TRUE(started_from_logon(2, const_cast<char**>(a1)));
  EXPECT_FALSE(started_from_logon(4, const_cast<char**>(a2)));
  EXPECT_FALSE(has_relaunch_arg(4, const_cast<char**>(a2)));
  EXPECT_TRUE(has_relaunch_arg(3, const_cast<char**>(a3)));
}

TEST(XdgAutoStart, ExecQuoting) {
  using platform::desktop_exec_quote;
  EXPECT_EQ(desktop_exec_quote("/usr/bin/lumivane"), "\"/usr/bin/lumivane\"");
  EXPECT_EQ(desktop_exec_quote("/opt/my app/lumivane"), "\"/opt/my app/lumivane\"");
  EXPECT_EQ(desktop_exec_quote("/a\"b"), "\"/a\\\\\"b\"");        // \" then the backslash doubled
  EXPECT_EQ(desktop_exec_quote("/a$b`c"), "\"/a\\\\$b\\\\`c\"");
  EXPECT_EQ(desktop_exec_quote("/a\\b"), "\"/a\\\\\\\\b\"");      // \\ then each doubled
  EXPECT_EQ(desktop_exec_quote("/100%/x"), "\"/100%%/x\"");
}

TEST(XdgAutoStart, WritesReadsAndRemovesTheEntry) {
  lv::test::TempHome home;
  auto a = platform::make_xdg_autostart("/opt/Lumi vane/lumivane", {"--autostart"});
  EXPECT_EQ(a->is_enabled().value(), false);
  ASSERT_TRUE(a->enable().ok());
  const auto file = home.root() / ".config" / "autostart" / "lumivane.desktop";
  ASSERT_EQ(platform::xdg_autostart_file(), file) << platform::xdg_autostart_file();
  const std::string text = lv::test::read_file(file);
  EXPECT_NE(text.find("Exec=\"/opt/Lumi vane/lumivane\" \"--autostart\"\n"), std::string::npos);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_EQ(a->is_enabled().value(), true);
  // No temporary file is left beside the entry.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(file.parent_path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
  ASSERT_TRUE(a->enable().ok());  // rewriting is fine
  ASSERT_TRUE(a->disable().ok());
  EXPECT_EQ(a->is_enabled().value(), false);
  EXPECT_TRUE(a->disable().ok());  // already gone is not an error
}

TEST(XdgAutoStart, ExecArguments) {
  using platform::desktop_exec_arguments;
  using V = std::vector<std::string>;
  EXPECT_EQ(desktop_exec_arguments("\"/opt/Lumi vane/lumivane\" \"--autostart\""),
            (V{"/opt/Lumi vane/lumivane", "--autostart"}));
  EXPECT_EQ(desktop_exec_arguments("/usr/bin/lumivane  --autostart %U"), (V{"/usr/bin/lumivane", "--autostart"}));
  // \s is a blank of the string value: a separator unless quoted.
  EXPECT_EQ(desktop_exec_arguments("/opt/my\\sapp/x"), (V{"/opt/my", "app/x"}));
  EXPECT_EQ(desktop_exec_arguments("\"/opt/my\\sapp/x\""), (V{"/opt/my app/x"}));
  // What the writer makes of awkward paths reads back as the path itself.
  for (std::string exe : {"/a\"b", "/a$b`c", "/a\\b", "/100%/x", "/tab\there"}) {
    std::string exec = platform::desktop_exec_quote(exe);
    EXPECT_EQ(desktop_exec_arguments(exec), V{exe}) << exec;
  }
  EXPECT_TRUE(desktop_exec_arguments("   ").empty());
}

// Only an entry that starts this very program, in its main group, counts as on.
TEST(XdgAutoStart, AnEntryForAnotherProgramIsNotOurs) {
  lv::test::TempHome home;
  const auto exe = home.root() / "bin" / "lumivane";
  lv::test::write_file(exe, "#!/bin/sh\n");
  std::filesystem::create_symlink(exe, home.root() / "lv-link");
  auto a = platform::make_xdg_autostart(exe, {"--autostart"});
  const auto file = home.root() / ".config" / "autostart" / "lumivane.desktop";
  std::filesystem::create_directories(file.parent_path());
  struct Case {
    std::string body;
    bool ours;
  } cases[] = {
      {"Exec=/usr/bin/xterm --autostart\n", false},
      {"Exec=env " + exe.string() + " --autostart\n", false},
      {"Exec=" + exe.string() + "-old --autostart\n", false},
      {"Exec=\"" + exe.string() + "\" --autostart\n", true},
      {"Exec = " + exe.string() + "\n", true},  // blanks around '=' and no argument
      {"Exec=" + (home.root() / "lv-link").string() + " --autostart\n", true},  // the same file
      {"Exec=" + exe.string() + "\nHidden=true\n", false},
      {"Exec=" + exe.string() + "\nX-GNOME-Autostart-enabled=false\n", false},
      {"Name=Lumivane\n", false},  // no Exec at all
      {"Exec=/usr/bin/xterm\n[Desktop Action again]\nExec=" + exe.string() + "\n", false},
  };
  for (const auto& c : cases) {
    lv::test::write_file(file, "[Desktop Entry]\nType=Application\n" + c.body);
    EXPECT_EQ(a->is_enabled().value(), c.ours) << c.body;
  }
  // The entry it writes itself is ours; another program's entry is not, so enabling
  // replaces it.
  lv::test::write_file(file, "[Desktop Entry]\nExec=/usr/bin/xterm\n");
  ASSERT_TRUE(a->enable().ok());
  EXPECT_EQ(a->is_enabled().value(), true);
  auto other = platform::make_xdg_autostart("/usr/bin/xterm", {"--autostart"});
  EXPECT_EQ(other->is_enabled().value(), false);
}

// "primary" or "forwarded", or the error of a start that could be neither.
// The language of the native texts for one test; the one before comes back after it.
class Speaking {
 public:
  explicit Speaking(const std::string& lang) {
    states().emplace<UiLang>();
    before_ = states().get<UiLang>().lang.get();
    states().get<UiLang>().lang.set(lang);
  }
  ~Speaking() {
    if (auto l = states().try_get<UiLang>()) l->lang.set(before_);
  }

 private:
  std::string before_;
};

std::string role(const Result<platform::InstanceRole>& r) {
  if (!r.ok()) return r.error();
  return *r == platform::InstanceRole::Primary ? "primary" : "forwarded";
}

// A second start in `dir` on a thread of its own, while this thread turns the main loop until
// the first instance has its message in `got`; the second start's role.
std::string second_start(const std::filesystem::path& dir, std::vector<std::string> args,
                         const std::vector<platform::InstanceMessage>& got) {
  std::string second_role;
  std::thread second([&] {
    platform::SingleInstance s(dir);
    second_role = role(s.acquire({std::move(args), "/"}));
  });
  EXPECT_TRUE(lv::test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !got.empty();
  })) << "the second start's message never came";
  second.join();
  return second_role;
}

TEST(SingleInstanceWire, RoundTripAndLimits) {
  platform::InstanceMessage m{{"/usr/bin/lumivane", "--autostart", ""}, "/home/u"};
  auto wire = platform::encode_instance_message(m);
  auto back = platform::decode_instance_message(wire.substr(4));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, m.args);
  EXPECT_EQ(back->cwd, m.cwd);
  EXPECT_FALSE(platform::decode_instance_message(""));
  EXPECT_FALSE(platform::decode_instance_message("no terminator"));
  EXPECT_FALSE(platform::decode_instance_message(std::string(platform::kInstanceMessageLimit + 1, '\0')));
}

TEST(SingleInstance, SecondStartForwardsToTheFirst) {
  lv::test::TempHome home;
  const auto dir = home.root() / "run" / "lumivane";
  platform::SingleInstance first(dir);
  ASSERT_EQ(role(first.acquire({{"lumivane"}, "/"})), "primary");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<platform::InstanceMessage> got;
  first.listen([&](platform::InstanceMessage m) { got.push_back(std::move(m)); });
  std::thread second([&] {
    platform::SingleInstance s(dir);
    auto r = s.acquire({{"lumivane", "--autostart"}, "/tmp"});
    EXPECT_EQ(role(r), "forwarded");
  });
  // The test thread is the main loop here.
  EXPECT_TRUE(lv::test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !got.empty();
  })) << "the second start's message never came";
  second.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"lumivane", "--autostart"}));
  EXPECT_EQ(got[0].cwd, "/tmp");
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  lv::test::TempHome home;
  const auto dir = home.root() / "run" / "lumivane";
  {
    platform::SingleInstance gone(dir);
    ASSERT_EQ(role(gone.acquire({{"a"}, "/"})), "primary");
  }  // the socket file stays behind, the lock does not
  platform::SingleInstance next(dir);
  EXPECT_EQ(role(next.acquire({{"a"}, "/"})), "primary");
}

// The running instance is stopped (SIGSTOP): the kernel still takes the connection, but
// nobody reads it. A later start gives up within the deadline with a clear message.
TEST(SingleInstance, StoppedRunningInstanceMakesALaterStartGiveUp) {
  Speaking en("en");
  lv::test::TempHome home;
  const auto dir = home.root() / "run" / "lumivane";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::SingleInstance first(dir);
    char ok = role(first.acquire({{"lumivane"}, "/"})) == "primary";
    (void)!::write(ready[1], &ok, 1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));

  platform::SingleInstance second(dir);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = second.acquire({{"lumivane"}, "/"});
  const auto waited = std::chrono::steady_clock::now() - t0;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "single instance: the running instance did not answer within 3 s (it may be stopped); not "
            "starting a second one");
  // The stopped instance never answers: coming back at all shows the limit; not before it.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
}

// Messages are read off the main thread with one deadline for the whole message: a peer
// that sends a byte now and then is dropped, and meanwhile a later start is served.
TEST(SingleInstance, SlowPeersAreDroppedAndDoNotHoldTheMainLoop) {
  lv::test::TempHome home;
  const auto dir = home.root() / "run" / "lumivane";
  platform::SingleInstance first(dir);
  ASSERT_EQ(role(first.acquire({{"lumivane"}, "/"})), "primary");
  std::vector<platform::InstanceMessage> got;
  std::thread::id delivered_on;
  first.listen([&](platform::InstanceMessage m) {
    delivered_on = std::this_thread::get_id();
    got.push_back(std::move(m));
  });

  std::atomic<bool> slow_closed{false};
  std::atomic<bool> slow_started{false};
  std::thread slow([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = (dir / "instance.sock").string();
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A whole valid message, one byte every 0.4 s: 8 s in all, each byte within 0.5 s.
    auto wire = platform::encode_instance_message({{"slow"}, "/"});
    for (char c : wire) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
      slow_started = true;
      // The pace of the slow peer under test, not a wait for anything.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    char ack = 0;
    slow_closed = ::recv(fd, &ack, 1, 0) <= 0;
    ::close(fd);
  });
  // The later start comes once the slow peer is in the middle of its message.
  ASSERT_TRUE(lv::test::eventually([&] { return slow_started.load(); }));
  std::thread second([&] {
    platform::SingleInstance s(dir);
    auto r = s.acquire({{"lumivane", "--autostart"}, "/tmp"});
    EXPECT_EQ(role(r), "forwarded");
  });
  // The test thread is the main loop here.
  EXPECT_TRUE(lv::test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !got.empty() && slow_closed;
  })) << "served: "
      << got.size() << ", slow peer dropped: " << slow_closed.load();
  second.join();
  slow.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"lumivane", "--autostart"}));
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
  EXPECT_TRUE(slow_closed.load());
}

// The folder of the lock and the socket is one only this user can make, the same whatever a
// start's environment says of a runtime folder: a private folder of this machine in the
// user's cache, never a name another user can take.
TEST(SingleInstance, TheFolderIsInTheUsersCacheWhateverTheRuntimeFolder) {
  Speaking en("en");
  lv::test::TempHome home;
  const auto rt = home.root() / "rt";
  std::filesystem::create_directories(rt);
  ::chmod(rt.c_str(), 0700);
  home.setenv("XDG_RUNTIME_DIR", rt.string());
  const auto with_runtime = platform::SingleInstance::default_dir();
  home.setenv("XDG_RUNTIME_DIR", std::nullopt);
  const auto without = platform::SingleInstance::default_dir();
  EXPECT_EQ(with_runtime, without);
  EXPECT_EQ(without.parent_path(), home.root() / ".cache" / "Lumivane" / "instance");
  EXPECT_FALSE(without.filename().empty());
  home.setenv("HOME", std::nullopt);
  home.setenv("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(platform::SingleInstance::default_dir(), std::filesystem::path());
  platform::SingleInstance none({});
  EXPECT_EQ(role(none.acquire({{"lumivane"}, "/"})),
            "single instance: no folder of this user for the lock (neither XDG_CACHE_HOME nor HOME is set)");
}

// One start from a desktop session (with a runtime folder), one from a shell without it (a
// cron job, ssh): the second reaches the first instead of running beside it.
TEST(SingleInstance, StartsWithAndWithoutARuntimeFolderMeet) {
  lv::test::TempHome home;
  const auto rt = home.root() / "rt";
  std::filesystem::create_directories(rt);
  ::chmod(rt.c_str(), 0700);
  home.setenv("XDG_RUNTIME_DIR", rt.string());
  platform::SingleInstance first(platform::SingleInstance::default_dir());
  ASSERT_EQ(role(first.acquire({{"lumivane"}, "/"})), "primary");
  std::vector<platform::InstanceMessage> got;
  first.listen([&](platform::InstanceMessage m) { got.push_back(std::move(m)); });
  home.setenv("XDG_RUNTIME_DIR", std::nullopt);
  const auto dir = platform::SingleInstance::default_dir();
  const std::string second_role = second_start(dir, {"lumivane", "--from-cron"}, got);
  EXPECT_EQ(second_role, "forwarded");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"lumivane", "--from-cron"}));
}

// A cache folder deep enough that the socket's path does not fit an address (108 bytes):
// both starts still meet on it.
TEST(SingleInstance, AFolderTooLongForASocketAddressStillServes) {
  lv::test::TempHome home;
  const auto dir = home.root() / std::string(100, 'd') / "Lumivane" / "instance";
  ASSERT_GT((dir / "instance.sock").string().size(), sizeof(sockaddr_un{}.sun_path));
  platform::SingleInstance first(dir);
  ASSERT_EQ(role(first.acquire({{"lumivane"}, "/"})), "primary");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "instance.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  std::vector<platform::InstanceMessage> got;
  first.listen([&](platform::InstanceMessage m) { got.push_back(std::move(m)); });
  const std::string second_role = second_start(dir, {"lumivane", "x"}, got);
  EXPECT_EQ(second_role, "forwarded");
  first.release();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "instance.sock")));
}

// A refused start says why in the locale's language, as every native text before the page.
TEST(SingleInstance, ARefusalIsInTheLanguageOfTheNativeTexts) {
  Speaking ko("ko");
  lv::test::TempHome home;
  platform::SingleInstance none({});
  EXPECT_EQ(role(none.acquire({{"lumivane"}, "/"})),
            "단일 실행: 잠금 파일을 둘 이 사용자의 폴더가 없습니다 (XDG_CACHE_HOME도 HOME도 설정되어 있지 않습니다)");
  const auto dir = home.root() / "run" / "lumivane";
  lv::test::write_file(dir / "instance.lock" / "kept.txt", "a file of the user's");
  platform::SingleInstance s(dir);
  EXPECT_EQ(role(s.acquire({{"lumivane"}, "/"})),
            "단일 실행: " + (dir / "instance.lock").string() +
                "은(는) 폴더여서 지울 수 없습니다 (Directory not empty). 지운 뒤 다시 시작하세요");
}

// Someone (another user, uid 65534 on the machine where this was found) holds this user's old
// abstract name and never answers: a start without a runtime folder still becomes the
// running instance, and a second start reaches it.
TEST(SingleInstance, AnAbstractNameHeldByAnotherKeepsNoStartOut) {
  lv::test::TempHome home;
  home.setenv("XDG_RUNTIME_DIR", std::nullopt);
  int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = "lumivane-instance-" + std::to_string(::getuid());
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // Another test run on this machine may hold it already: held either way.
  if (::bind(squatter, reinterpret_cast<sockaddr*>(&a), len) == 0) {
    ASSERT_EQ(::listen(squatter, 8), 0);
  }
  const auto dir = platform::SingleInstance::default_dir();
  platform::SingleInstance first(dir);
  ASSERT_EQ(role(first.acquire({{"lumivane"}, "/"})), "primary");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "instance.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  std::vector<platform::InstanceMessage> got;
  first.listen([&](platform::InstanceMessage m) { got.push_back(std::move(m)); });
  std::thread second([&] {
    platform::SingleInstance s(platform::SingleInstance::default_dir());
    EXPECT_EQ(role(s.acquire({{"lumivane", "x"}, "/"})), "forwarded");
  });
  EXPECT_TRUE(lv::test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !got.empty();
  })) << "the second start's message never came";
  second.join();
  ::close(squatter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"lumivane", "x"}));
}

// Connections that never send a byte, more of them than the running one keeps: a real
// second start is still served, and its wait is for its own answer.
TEST(SingleInstance, IdlePeersKeepNoRealStartFromTheRunningOne) {
  lv::test::TempHome home;
  const auto dir = home.root() / "run" / "lumivane";
  platform::SingleInstance first(dir);
  ASSERT_EQ(role(first.acquire({{"lumivane"}, "/"})), "primary");
  std::vector<platform::InstanceMessage> got;
  first.listen([&](platform::InstanceMessage m) { got.push_back(std::move(m)); });
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = (dir / "instance.sock").string();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    // A backlog that is full refuses for a moment; the idle peer tries again. The test thread
    // is the main loop.
    ASSERT_TRUE(lv::test::eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    })) << "idle peer "
        << i << ": " << std::strerror(errno);
    idle.push_back(fd);
  }
  std::thread second([&] {
    platform::SingleInstance s(dir);
    EXPECT_EQ(role(s.acquire({{"lumivane", "--real"}, "/"})), "forwarded");
  });
  EXPECT_TRUE(lv::test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return !got.empty();
  })) << "the real start was never served";
  second.join();
  for (int fd : idle) ::close(fd);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"lumivane", "--real"}));
}

// What a crash or a hand left where the socket and the lock go, of the wrong type: removed
// when it can be, else named in the refusal.
TEST(SingleInstance, ALeftoverOfTheWrongTypeIsRemovedOrNamed) {
  Speaking en("en");
  lv::test::TempHome home;
  const auto dir = home.root() / "run" / "lumivane";
  std::filesystem::create_directories(dir / "instance.sock");
  std::filesystem::create_directories(dir / "instance.lock");
  {
    platform::SingleInstance first(dir);
    EXPECT_EQ(role(first.acquire({{"lumivane"}, "/"})), "primary");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "instance.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
  std::filesystem::remove(dir / "instance.sock");
  lv::test::write_file(dir / "instance.sock" / "kept.txt", "a file of the user's");
  platform::SingleInstance second(dir);
  EXPECT_EQ(role(second.acquire({{"lumivane"}, "/"})),
            "single instance: " + (dir / "instance.sock").string() +
                " is a folder and cannot be removed (Directory not empty); remove it and start again");
  EXPECT_TRUE(std::filesystem::exists(dir / "instance.sock" / "kept.txt"));
}

// A folder another user made first is never used: the start refuses with a clear text.
TEST(SingleInstance, FolderOfAnotherUserIsRefused) {
  Speaking en("en");
  if (::getuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  lv::test::TempHome home;
  const auto dir = home.root() / "run" / "lumivane";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
  platform::SingleInstance s(dir);
  auto r = s.acquire({{"lumivane"}, "/"});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "single instance: cannot create " + dir.string() +
                           " as a private folder of this user (it may belong to another user)");
}

TEST(Relaunch, ChildGetsRelaunchArgumentAndNoInheritedDescriptors) {
  lv::test::TempHome home;
  const auto script = home.root() / "fake-lumivane";
  const auto out = home.root() / "out.txt";
  lv::test::write_file(script, "#!/bin/sh\necho \"$1\" > " + out.string() +
                                   ".tmp; ls /proc/$$/fd >> " + out.string() + ".tmp; mv " +
                                   out.string() + ".tmp " + out.string() + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  int leaked = ::dup2(0, 57);  // a descriptor without close-on-exec
  ASSERT_EQ(leaked, 57);
  ASSERT_TRUE(spawn_relaunch(script.string()).ok());
  ::close(57);
  // The child writes its file whole and renames it into place.
  ASSERT_TRUE(lv::test::eventually([&] { return std::filesystem::exists(out); })) << "the child wrote nothing";
  const std::string text = lv::test::read_file(out);
  EXPECT_EQ(text.substr(0, text.find('\n')), "--relaunch");
  EXPECT_EQ(text.find("\n57\n"), std::string::npos) << text;
}

TEST(Relaunch, SpawnFailureIsReported) {
  Status spawned = spawn_relaunch("/nonexistent/lumivane");
  ASSERT_FALSE(spawned.ok());
  EXPECT_FALSE(spawned.error().empty());
}

}  // namespace
}  // namespace lv::app
