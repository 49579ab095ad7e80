#pragma once
// Helpers for desktop tests (label "desktop"): they run inside tests/desktop/session, which
// provides DISPLAY, a session bus, audio, a window manager and a tray watcher.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lv::test {

// True when a display is available; desktop tests GTEST_SKIP() otherwise.
bool have_display();

// A free TCP port on 127.0.0.1.
int free_port();

// Runs a shell command and returns its standard output and exit status.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult run_command(const std::string& shell_command);

// A child process with extra environment variables, killed when the object goes.
class Process {
 public:
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  int pid() const { return pid_; }
  bool running();
  // Waits for the process to end; its exit status, or nullopt on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill();

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// Waits until `pred` holds, polling every 50 ms; false once `timeout` (never less than the
// generous floor of support/wait.h) has passed.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// The ids of the windows whose name matches the extended regular expression `pattern`, as
// `xdotool search --name` lists them. A window that goes while xdotool walks the tree ends
// its search with an X error and half a list; such a search is made again.
std::vector<std::string> windows_named(const std::string& pattern);

// The id (decimal, as xdotool prints it) of the first visible window titled exactly `title`,
// waiting up to `timeout` for one; empty when none came.
std::string visible_window_id(const std::string& title,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Evaluates `expression` in the page whose URL contains `url_match`, in a program started
// with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>. Returns the JSON text of the value.
std::optional<std::string> drive(int port, const std::string& url_match,
                                 const std::string& expression, std::string* error = nullptr);
// The same for an expression that may take its page (or the program) away with it: the page's
// going before its answer counts as done ("gone"), so no delay has to let the answer out first.
std::optional<std::string> drive_leaving(int port, const std::string& url_match,
                                         const std::string& expression, std::string* error = nullptr);

// The text a string answer of a page carries (the bridge hands a text answer over as its JSON
// text, at times quoted twice); other answers as their JSON text.
std::string answer_text(std::string s);
// `s` without the line ends and spaces a command's output ends with.
std::string trim_end(std::string s);

// Shell text that finds the program's tray icon on the session bus: after it, $svc names
// its bus name and $menu its DBusMenu object.
std::string find_tray_menu_shell();
// The labels of the whole tray menu, read over DBusMenu (empty when there is no icon).
std::string tray_menu_layout();
// Chooses the tray menu item with this label (the first, where submenus repeat it, as the
// image and the video submenus do a window), as a click in the menu does.
void click_tray_item(const std::string& label);

// Whether process `pid` has a file mapped whose path contains `name` ("libavcodec.so").
bool maps_file(int pid, const std::string& name);

// Whether this machine's hardware encoder question is answered without FFmpeg (no render
// node, a device folder it can read, no NVENC driver): the program then loads no media
// module until it records.
bool hw_probe_needs_no_ffmpeg();

// What Debian's players say against a media file: ffmpeg's decoding errors, then GStreamer's
// playbin's failure; empty when both take it whole.
std::string players_complaints(const std::filesystem::path& file);

// Path of the built program (build/lumivane) and of the source tree.
std::filesystem::path program_path();
std::filesystem::path source_dir();

}  // namespace lv::test
