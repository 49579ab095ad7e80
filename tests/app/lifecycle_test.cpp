#include "app/lifecycle.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <thread>
#include <unistd.h>

#include "fakes.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"
#include "support/temp_home.h"

namespace lv::app {
namespace {

class AutoStartTest : public test::ShellTest {};

TEST_F(AutoStartTest, SetAutoStartStoresEffectiveState) {
  register_settings();
  autostart->forced_state = false;  // the user or the desktop keeps it off
  auto r = set_auto_start(true);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(settings->state->auto_start);
  EXPECT_TRUE(logged("[autostart] 해제됨"));
  autostart->forced_state.reset();
  autostart->fail_query = true;  // query fails after a successful enable: the request
  r = set_auto_start(true);
  EXPECT_TRUE(r.value);
  EXPECT_TRUE(logged("[autostart] 등록됨"));
}

TEST_F(AutoStartTest, ErrorsAreAnsweredAndChangeNothing) {
  register_settings();
  autostart->fail_enable = "permission denied";
  auto r = set_auto_start(true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "autolaunch enable: permission denied");
  autostart->fail_disable = "busy";
  EXPECT_EQ(set_auto_start(false).error, "autolaunch disable: busy");
  EXPECT_EQ(settings->saves, 0);
  autostart->fail_enable.reset();
  settings->fail_save = "write: full";
  r = set_auto_start(true);
  EXPECT_EQ(r.error, "write: full");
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

TEST(StoreLayer, NotPackaged) {
  EXPECT_EQ(check_for_update(), "unsupported");
  EXPECT_EQ(install_update(), "unsupported");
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
  EXPECT_EQ(a->is_enabled(), false);
  ASSERT_FALSE(a->enable());
  const auto file = home.root() / ".config" / "autostart" / "lumivane.desktop";
  ASSERT_EQ(platform::xdg_autostart_file(), file) << platform::xdg_autostart_file();
  const std::string text = lv::test::read_file(file);
  EXPECT_NE(text.find("Exec=\"/opt/Lumi vane/lumivane\" \"--autostart\"\n"), std::string::npos);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_EQ(a->is_enabled(), true);
  // No temporary file is left beside the entry.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(file.parent_path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
  ASSERT_FALSE(a->enable());  // rewriting is fine
  ASSERT_FALSE(a->disable());
  EXPECT_EQ(a->is_enabled(), false);
  EXPECT_FALSE(a->disable());  // already gone is not an error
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
  ASSERT_EQ(first.acquire({{"lumivane"}, "/"}).role, platform::InstanceRole::Primary);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<platform::InstanceMessage> got;
  first.listen([&](platform::InstanceMessage m) { got.push_back(std::move(m)); });
  std::thread second([&] {
    platform::SingleInstance s(dir);
    auto r = s.acquire({{"lumivane", "--autostart"}, "/tmp"});
    EXPECT_EQ(r.role, platform::InstanceRole::Forwarded) << r.error;
  });
  for (int i = 0; i < 100 && got.empty(); ++i) {
    first.accept_one_for_test();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
    ASSERT_EQ(gone.acquire({{"a"}, "/"}).role, platform::InstanceRole::Primary);
  }  // the socket file stays behind, the lock does not
  platform::SingleInstance next(dir);
  EXPECT_EQ(next.acquire({{"a"}, "/"}).role, platform::InstanceRole::Primary);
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
  ASSERT_FALSE(spawn_relaunch(script.string()));
  ::close(57);
  for (int i = 0; i < 100 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string text = lv::test::read_file(out);
  EXPECT_EQ(text.substr(0, text.find('\n')), "--relaunch");
  EXPECT_EQ(text.find("\n57\n"), std::string::npos) << text;
}

TEST(Relaunch, SpawnFailureIsReported) {
  auto e = spawn_relaunch("/nonexistent/lumivane");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->empty());
}

}  // namespace
}  // namespace lv::app
