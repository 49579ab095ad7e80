#include "support/desktop.h"
#include "support/wait.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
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
  // Below the kernel's ephemeral range, in a band of this desktop session's own (its display
  // number): a port the kernel hands out for a moment can go to a program of the session
  // running beside this one before ours binds it.
  int display = 0;
  if (const char* d = std::getenv("DISPLAY"))
    if (const char* c = std::strchr(d, ':')) display = std::atoi(c + 1);
  const int band = 10000 + (display % 16) * 1000;
  static unsigned next = static_cast<unsigned>(::getpid());
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = band + int(next++ % 1000);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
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

std::vector<std::string> windows_named(const std::string& pattern) {
  std::vector<std::string> ids;
  wait_until(
      [&] {
        const auto r = run_command("xdotool search --name '" + pattern + "' 2>&1");
        ids.clear();
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
          if (line.find("X Error") != std::string::npos) return false;
          if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
        }
        return true;
      },
      std::chrono::seconds(10));
  return ids;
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
// One `drive.mjs --serve` for the whole test process, started on the first call: a node
// started per call cost more processor than the program under test, and on two cores it
// slowed the very start the tests wait for. Calls may come from several threads at once
// (a watcher polls while another call waits for its answer); each waits for its own id.
class PageDriver {
 public:
  std::optional<std::string> call(int port, const std::string& match, const std::string& expression,
                                  std::string* error, bool leaving) {
    std::unique_lock<std::mutex> l(m_);
    if (!alive_ && !start()) {
      if (error) *error = "the page driver (node drive.mjs --serve) did not start";
      return std::nullopt;
    }
    const long id = ++next_id_;
    // clang-format off
    const std::string line = nlohmann::json{{"id", id}, {"port", port}, {"match", match},
                                            {"expression", expression}, {"leaving", leaving}}.dump() + "\n";
    // clang-format on
    for (std::size_t done = 0; done < line.size();) {
      // A driver that went meanwhile is an answer of its own, not a SIGPIPE for the test.
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        if (error) *error = "the page driver took no request";
        return std::nullopt;
      }
      done += static_cast<std::size_t>(n);
    }
    // Every request ends by itself within the driver's own limit (15 s after it reached its
    // page); this deadline only covers a driver that hangs as a whole.
    const std::uint64_t generation = generation_;
    const bool answered = cv_.wait_for(l, kGenerous + std::chrono::seconds(15), [&] {
      return answers_.count(id) || generation_ != generation;
    });
    auto it = answers_.find(id);
    if (!answered || it == answers_.end()) {
      if (error) *error = answered ? "the page driver ended before its answer" : "the page driver did not answer";
      return std::nullopt;
    }
    auto [ok, text] = std::move(it->second);
    answers_.erase(it);
    // LV_DRIVE_TRACE=1 shows a test's calls as they end, to see where its time goes.
    if (std::getenv("LV_DRIVE_TRACE"))
      std::fprintf(stderr, "[drive %lld ms] %s: %.60s -> %s %.80s\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count()),
                   match.c_str(), expression.c_str(), ok ? "ok" : "error", text.c_str());
    if (!ok) {
      if (error) *error = text;
      return std::nullopt;
    }
    return text;
  }

 private:
  // Called with m_ held.
  bool start() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    const std::string script = (source_dir() / "tests/desktop/drive.mjs").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Its input and output are the only end it keeps of this process: when the test ends,
      // however it ends, the socket closes and the driver goes with it.
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      ::execlp("node", "node", "--experimental-websocket", "--no-warnings", script.c_str(), "--serve",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(sv[1]);
    if (pid < 0) {
      ::close(sv[0]);
      return false;
    }
    fd_ = sv[0];
    pid_ = pid;
    alive_ = true;
    // Detached, and the driver never destroyed: a test process may end at any moment.
    std::thread([this, fd = fd_] { read_answers(fd); }).detach();
    return true;
  }

  void read_answers(int from) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(from, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
        auto reply = nlohmann::json::parse(buffer.substr(0, nl), nullptr, false);
        if (!reply.is_object() || !reply["id"].is_number_integer()) continue;
        std::lock_guard<std::mutex> l(m_);
        answers_[reply["id"].get<long>()] = {reply.value("ok", false), reply.value("text", std::string())};
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> l(m_);
    ::close(from);
    fd_ = -1;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    // The next call starts a new driver; the calls still waiting on this one fail.
    alive_ = false;
    ++generation_;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool alive_ = false;
  std::uint64_t generation_ = 0;
  int fd_ = -1;
  pid_t pid_ = -1;
  long next_id_ = 0;
  std::map<long, std::pair<bool, std::string>> answers_;
};

std::optional<std::string> run_drive(int port, const std::string& url_match, const std::string& expression,
                                     std::string* error, bool leaving) {
  static PageDriver* driver = new PageDriver;
  return driver->call(port, url_match, expression, error, leaving);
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

bool maps_file(int pid, const std::string& name) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
  if (!f) return false;
  bool found = false;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, name.c_str()) != nullptr;
  std::fclose(f);
  return found;
}

bool hw_probe_needs_no_ffmpeg() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/dev/dri", ec);
  // As the probe: a device folder that cannot be read is asked about too.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return false;
  if (!ec)
    for (const auto& e : it)
      if (e.path().filename().string().rfind("renderD", 0) == 0) return false;
  if (void* h = dlopen("libnvidia-encode.so.1", RTLD_LAZY | RTLD_LOCAL)) {
    dlclose(h);
    return false;
  }
  return true;
}

std::string players_complaints(const std::filesystem::path& file) {
  const std::string quoted = "'" + file.string() + "'";
  // Frames are timed in the file's own time base: ffmpeg's default for its null output is
  // one tick a frame of the guessed rate, on which two frames of a variable-rate GIF can fall
  // on one tick, and that complaint would be ffmpeg's, not the file's.
  auto ffmpeg = run_command("ffmpeg -v error -i " + quoted + " -enc_time_base -1 -f null - 2>&1");
  std::string complaints = ffmpeg.out;
  if (ffmpeg.status != 0) complaints += "ffmpeg ended with " + std::to_string(ffmpeg.status) + "\n";
  auto gst = run_command("gst-launch-1.0 -q playbin uri='file://" + file.string() +
                         "' video-sink=fakesink audio-sink=fakesink 2>&1");
  if (gst.status != 0) complaints += "gst-launch-1.0 ended with " + std::to_string(gst.status) + ": " + gst.out;
  return complaints;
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
              "\"\\((\\d+), \\{'label': <'" +
              label +
              "'>\" | grep -oP '\\d+' | head -1); "
              "gdbus call --session --dest $svc --object-path $menu --method "
              "com.canonical.dbusmenu.Event -- $id clicked '<\"\">' 0");
}

std::string answer_text(std::string s) {
  for (int i = 0; i < 2; ++i) {
    auto j = nlohmann::json::parse(s, nullptr, false);
    if (!j.is_string()) break;
    s = j.get<std::string>();
  }
  return s;
}

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace lv::test
