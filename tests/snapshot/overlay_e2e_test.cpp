// The capture overlay end to end (label "desktop"): the real WebKitGTK window service, the
// embedded overlay page and the command layer. A snapshot of a painted screen is taken, the
// overlay is activated and acknowledges the frame; then its web process is killed and the
// next activation rebuilds the window and succeeds.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/dispatch.h"
#include "context/app_context.h"
#include "platform/linux/linux_platform.h"
#include "platform/windows.h"
#include "runtime/main_loop.h"
#include "snapshot/commands.h"
#include "snapshot/overlay.h"
#include "snapshot/snapshot.h"
#include "snapshot/states.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "webview/webkit_windows.h"

namespace lv::snapshot::test {
namespace {

using Clock = std::chrono::steady_clock;

// Our own web processes (children of this process).
std::vector<int> own_web_processes() {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string s;
    std::getline(f, s);
    auto lp = s.find('('), rp = s.rfind(')');
    if (lp == std::string::npos || rp == std::string::npos || rp + 2 >= s.size()) continue;
    int ppid = 0;
    char st = 0;
    if (std::sscanf(s.c_str() + rp + 2, "%c %d", &st, &ppid) != 2) continue;
    if (ppid == ::getpid() && s.substr(lp + 1, rp - lp - 1).find("WebKitWebProces") != std::string::npos)
      out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

TEST(SnapshotOverlayEndToEnd, ActivatesAndRecoversAfterTheWebProcessDies) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no DISPLAY";
  lv::test::TempHome home;
  // Something to see: a full-screen window of another process.
  auto client = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "snapshot_test_client";
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);  // web processes must not inherit it
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t painter = ::fork();
  if (painter == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(client.c_str(), client.c_str(), "0", "0", "4000", "3000", "3060a0", "bg", "1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  {
    // The painter prints its window's id once the window is mapped and exposed (painted).
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char ch = 0;
    const int generous_ms = int(std::chrono::milliseconds(lv::test::kGenerous).count());
    while (::poll(&p, 1, generous_ms) > 0 && ::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(out[0]);
    ASSERT_FALSE(line.empty()) << "the painter's window was never exposed";
  }

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  lv::runtime::attach_main_loop();
  register_snapshot_states();
  auto ws = lv::webview::WebKitWindows::create();
  static lv::SteadyClock clock;
  static lv::AppContext ctx{lv::platform::make_linux_platform(ws, ws->scale_source()), lv::states(), lv::tasks(), clock};
  bind_snapshot_commands(ctx, {});
  ws->set_ipc_handler(lv::commands::handler());
  prewarm_overlay_window();

  std::optional<std::string> snap_error;
  std::atomic<bool> first{false}, second{false}, third{false};
  long long first_ms = 0, second_ms = 0, third_ms = 0;
  std::thread flow([&] {
    auto run = [&](std::atomic<bool>& ok, long long& ms) {
      auto t0 = Clock::now();
      if (Status frozen = precapture_screen(); !frozen) snap_error = frozen.error();
      state<JpegCache>().clear();
      ok = activate_overlay_with_recovery(std::nullopt);
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
      cloak_overlay_windows();
    };
    run(first, first_ms);
    auto killed = own_web_processes();
    for (int pid : killed) ::kill(pid, SIGKILL);
    // The next activation comes once the engine has reaped what was killed (it is their parent).
    bool reaped = lv::test::eventually([&] {
      for (int pid : killed)
        if (std::filesystem::exists("/proc/" + std::to_string(pid))) return false;
      return true;
    });
    if (!reaped) snap_error = "the killed web processes were never reaped";
    run(second, second_ms);
    run(third, third_ms);
    lv::runtime::post([] { gtk_main_quit(); });
  });
  gtk_main();
  flow.join();
  ::close(in[1]);
  ::kill(painter, SIGTERM);
  ::waitpid(painter, nullptr, 0);

  EXPECT_EQ(snap_error, std::nullopt);
  EXPECT_TRUE(first) << "cold activation";
  EXPECT_TRUE(second) << "activation after the web process was killed";
  EXPECT_TRUE(third) << "warm activation";
  std::printf("activation: cold %lld ms, after kill %lld ms, warm %lld ms\n", first_ms, second_ms, third_ms);
}

}  // namespace
}  // namespace lv::snapshot::test
