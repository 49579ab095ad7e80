#include "support/desktop.h"
#include "support/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#ifndef LV_SOURCE_DIR
#error "LV_SOURCE_DIR must be defined"
#endif
#ifndef LV_BINARY_DIR
#error "LV_BINARY_DIR must be defined"
#endif

namespace lv::test {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

CommandResult run_command(const std::string& cmd) {
  CommandResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test that dies (an X error ends it, say) takes its program along: one left running
    // would hold the single-instance role and the screen for every later test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

Process::~Process() { kill(); }

bool Process::running() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  wait_until([&] { return !running(); }, timeout);
  return status_;
}

void Process::kill() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = 137;
  }
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  // Never shorter than the generous floor: a busy machine makes a wait longer, never wrong.
  auto end = std::chrono::steady_clock::now() + std::max<std::chrono::milliseconds>(timeout, kGenerous);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string visible_window_id(const std::string& title, std::chrono::milliseconds timeout) {
  std::string id;
  wait_until(
      [&] {
        id = run_command("xdotool search --onlyvisible --name '^" + title + "$' | head -n1").out;
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return !id.empty();
      },
      timeout);
  return id;
}

namespace {
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

namespace {
std::optional<std::string> run_drive(int port, const std::string& url_match, const std::string& expression,
                                     std::string* error, bool leaving) {
  std::string cmd = "node --experimental-websocket --no-warnings " +
                    shell_quote((source_dir() / "tests/desktop/drive.mjs").string()) + " " +
                    std::to_string(port) + " " + shell_quote(url_match) + " " +
                    shell_quote(expression) + (leaving ? " leaving" : "") + " 2>&1";
  auto r = run_command(cmd);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  if (r.status != 0) {
    if (error) *error = r.out;
    return std::nullopt;
  }
  return r.out;
}
}  // namespace

std::optional<std::string> drive(int port, const std::string& url_match,
                                 const std::string& expression, std::string* error) {
  return run_drive(port, url_match, expression, error, false);
}

std::optional<std::string> drive_leaving(int port, const std::string& url_match,
                                         const std::string& expression, std::string* error) {
  return run_drive(port, url_match, expression, error, true);
}

std::filesystem::path program_path() { return std::filesystem::path(LV_BINARY_DIR) / "lumivane"; }
std::filesystem::path source_dir() { return LV_SOURCE_DIR; }

std::string find_tray_menu_shell() {
  return "item=$(gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
         "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
         "org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -o \"':[^']*lumivane[^']*'\" "
         "| tail -1 | tr -d \"'\"); svc=${item%%/*}; path=/${item#*/}; "
         "menu=$path/Menu; ";
}

std::string tray_menu_layout() {
  return run_command(find_tray_menu_shell() +
                     "gdbus call --session --dest $svc --object-path $menu --method "
                     "com.canonical.dbusmenu.GetLayout -- 0 -1 '[\"label\"]'")
      .out;
}

void click_tray_item(const std::string& label) {
  run_command(find_tray_menu_shell() +
              "id=$(gdbus call --session --dest $svc --object-path $menu --method "
              "com.canonical.dbusmenu.GetLayout -- 0 -1 '[\"label\"]' | grep -oP "
              "\"\\((\\d+), \\{'label': <'" + label + "'>\" | grep -oP '\\d+'); "
              "gdbus call --session --dest $svc --object-path $menu --method "
              "com.canonical.dbusmenu.Event -- $id clicked '<\"\">' 0");
}

}  // namespace lv::test
