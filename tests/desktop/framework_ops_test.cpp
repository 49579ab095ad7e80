// The pages' framework operations in the real program: windows take their asked sizes on
// the X server, pages set their titles and close themselves, open URLs through the desktop's
// handler, ask GTK message boxes, and restart the program without losing the instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/desktop.h"
#include "support/temp_home.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// "WxH+X+Y" of the one window with exactly this name, from the X server.
std::optional<std::string> x_geometry(const std::string& name) {
  auto ids = run_command("xdotool search --name '^" + name + "$' 2>/dev/null");
  std::istringstream in(ids.out);
  std::string id, out;
  int found = 0;
  while (in >> id) {
    auto g = run_command("xwininfo -id " + id + " | awk '/Map State/{m=$3} /-geometry/{g=$2} END{print m\" \"g}'");
    auto line = trimmed(g.out);
    if (line.rfind("IsViewable ", 0) != 0) continue;
    out = line.substr(11);
    ++found;
  }
  if (found != 1) return std::nullopt;
  return out;
}

// The program's processes started with this test's HOME.
std::vector<int> instances_of(const fs::path& home) {
  std::vector<int> out;
  const auto exe = fs::canonical(program_path());
  for (auto& d : fs::directory_iterator("/proc")) {
    const std::string name = d.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(d.path() / "exe", ec) != exe || ec) continue;
    std::ifstream env(d.path() / "environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), {});
    if (all.find("HOME=" + home.string() + '\0') != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

class FrameworkOps : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    port_ = free_port();
    start();
  }
  void TearDown() override {
    // A restarted instance is no child of ours: end it by its pid, so that it does not
    // outlive the test (it holds the test's output).
    app_.reset();
    for (int pid : instances_of(home_.root())) ::kill(pid, SIGKILL);
  }
  void start() {
    app_ = std::make_unique<Process>(
        std::vector<std::string>{program_path().string()},
        std::map<std::string, std::string>{
            {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port_)}});
    std::string e;
    ASSERT_TRUE(wait_until([&] { return eval("mode=overlay", "window.lumivane !== undefined", &e) == "true"; },
                           std::chrono::seconds(30)))
        << e;
    ASSERT_TRUE(wait_until([&] { return eval("=lumivane://localhost/", "1").has_value(); }, std::chrono::seconds(10)));
  }
  std::optional<std::string> eval(const std::string& page, const std::string& js, std::string* e = nullptr) {
    return drive(port_, page, js, e);
  }
  // The call's answer, or "error: <text>".
  std::string call(const std::string& page, const std::string& command, const std::string& args = "{}") {
    std::string e;
    // clang-format off
    auto r = eval(page, "window.lumivane.invoke('" + command + "', " + args +
                            ").then(v => JSON.stringify(v), e => 'error: ' + String(e))",
    // clang-format on
                  &e);
    if (!r) return "(no page: " + e + ")";
    return r->size() >= 2 ? r->substr(1, r->size() - 2) : *r;
  }

  // A URL handler registered for this session's HOME, for http and https: it adds the URL
  // it was given as one line to the answered file.
  fs::path register_stub_browser() {
    const fs::path got = home_.root() / "opened-urls.txt";
    const fs::path handler = home_.root() / "stub-browser-lines.sh";
    write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + got.string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);
    write_file(home_.root() / ".local/share/applications/lv-stub-lines.desktop",
               "[Desktop Entry]\nType=Application\nName=Stub browser\nExec=" + handler.string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
    write_file(home_.root() / ".config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=lv-stub-lines.desktop\n"
               "x-scheme-handler/http=lv-stub-lines.desktop\n");
    return got;
  }
  // The root position of a point of a page: its window's client corner (found by the
  // window's name) plus the page's coordinates of the element's centre.
  std::optional<std::pair<int, int>> on_screen(const std::string& window, const std::string& page,
                                               const std::string& selector) {
    auto info = run_command("xwininfo -id " + window).out;
    auto value = [&](const std::string& key) {
      auto at = info.find(key);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
    };
    auto c = eval(page, "(() => { const b = document.querySelector('" + selector +
                            "').getBoundingClientRect(); return Math.round(b.x + b.width / 2) + ' ' + "
                            "Math.round(b.y + b.height / 2); })()");
    int x = 0, y = 0;
    if (!c || std::sscanf(c->c_str(), "\"%d %d\"", &x, &y) != 2) return std::nullopt;
    return std::make_pair(value("Absolute upper-left X:") + x, value("Absolute upper-left Y:") + y);
  }

  TempHome home_;
  int port_ = 0;
  std::unique_ptr<Process> app_;
};

TEST_F(FrameworkOps, TheLibraryOpensAtItsSizeSetsItsTitleAndClosesItself) {
  ASSERT_EQ(call("=lumivane://localhost/", "open_archive"), "null");
  std::optional<std::string> page;
  ASSERT_TRUE(wait_until([&] { return (page = eval("mode=archive", "[innerWidth, innerHeight].join('x')")).has_value(); },
                         std::chrono::seconds(10)));
  EXPECT_EQ(*page, "\"960x680\"");
  EXPECT_EQ(call("mode=archive", "plugin:window|set_title", "{value: '라이브러리 창 7'}"), "null");
  std::optional<std::string> geo;
  ASSERT_TRUE(wait_until([&] { return (geo = x_geometry("라이브러리 창 7")).has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(geo->substr(0, geo->find('+')), "960x680");
  // Not granted to the library: the refusal text, and nothing happens.
  EXPECT_EQ(call("mode=archive", "plugin:window|hide"), "error: window.hide not allowed on window \\\"archive_window\\\"");
  EXPECT_EQ(call("mode=archive", "plugin:app|version"), "\\\"1.9.0\\\"");
  // The page's own close; its answer may never come back (the page goes with its window).
  std::string e;
  ASSERT_TRUE(drive_leaving(port_, "mode=archive", "window.lumivane.invoke('plugin:window|close')", &e)) << e;
  EXPECT_TRUE(wait_until([&] { return run_command("xdotool search --name '^라이브러리 창 7$'").out.empty(); },
                         std::chrono::seconds(5)));
  EXPECT_TRUE(wait_until([&] { return !eval("mode=archive", "1").has_value(); }, std::chrono::seconds(5)));
}

TEST_F(FrameworkOps, APagesEventReachesEveryWindowTheSenderIncluded) {
  for (const char* page : {"mode=overlay", "=lumivane://localhost/"})
    ASSERT_TRUE(eval(page,
                     "(window.__got = [], window.lumivane.listen('lv-test', e => window.__got.push(e.payload)))"
                     ".then(() => true)"));
  EXPECT_EQ(call("=lumivane://localhost/", "plugin:event|emit", "{event: 'lv test', payload: 1}"),
            "error: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(call("=lumivane://localhost/", "plugin:event|emit", "{event: 'lv-test', payload: {n: '한'}}"), "null");
  for (const char* page : {"mode=overlay", "=lumivane://localhost/"}) {
    std::optional<std::string> got;
    EXPECT_TRUE(wait_until([&] { return (got = eval(page, "window.__got")) == R"([{"n":"한"}])"; },
                           std::chrono::seconds(5)))
        << page << ": " << got.value_or("?");
  }
}

TEST_F(FrameworkOps, AToastIsItsKindsSizeAtTheBottomRight) {
  // A toast closes itself 3.2 s after it shows; on a loaded machine the looks below can take
  // longer than that, so a toast that went before all were taken is shown again.
  std::optional<std::string> size;
  std::string geometry, focus;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_EQ(call("=lumivane://localhost/", "copy_text_to_clipboard", "{text: 'hello'}"), "null");
    ASSERT_TRUE(wait_until([&] { return eval("mode=toast", "1").has_value(); }, std::chrono::seconds(10)));
    size = eval("mode=toast", "[innerWidth, innerHeight].join('x')");
    // The X server's view of every visible window of ours, once the toast is on screen (it
    // comes there when its page has painted it).
    wait_until(
        [&] {
          geometry = run_command(
                         "for w in $(xdotool search --onlyvisible --name '^Lumivane$'); do xdotool getwindowgeometry --shell $w | "
                         "tr '\\n' ' '; echo; done 2>/dev/null")
                         .out;
          return geometry.find("WIDTH=170 HEIGHT=48") != std::string::npos && geometry.find("X=-10000 Y=-10000 WIDTH=170") == std::string::npos;
        },
        std::chrono::seconds(10));
    focus = call("mode=toast", "plugin:window|set_focus");
    bool still_there = eval("mode=toast", "1").has_value();
    if (size && still_there) break;
    wait_until([&] { return !eval("mode=toast", "1").has_value(); }, std::chrono::seconds(10));
  }
  EXPECT_EQ(size.value_or(""), "\"170x48\"");
  // One toast window of 170 x 48, 16 px from the right and 60 px from the bottom of the
  // 1920 x 1080 screen.
  EXPECT_NE(geometry.find("X=1734 Y=972 WIDTH=170 HEIGHT=48"), std::string::npos) << geometry;
  EXPECT_EQ(geometry.find("WIDTH=200 HEIGHT=200"), std::string::npos) << geometry;
  // A toast may hide itself but not show or focus itself.
  EXPECT_EQ(focus.rfind("error: window.set_focus not allowed on window \\\"toast_", 0), 0u) << focus;
}

TEST_F(FrameworkOps, OpenUrlReachesTheDesktopsHandlerWithinItsScope) {
  // A URL handler registered for this session's HOME: it writes the URL it was given.
  const fs::path got = home_.root() / "opened-url.txt";
  const fs::path handler = home_.root() / "stub-browser.sh";
  // Written whole, then renamed into place: a reader never sees half of it.
  write_file(handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + got.string() + ".tmp' && mv '" + got.string() + ".tmp' '" +
                          got.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  write_file(home_.root() / ".local/share/applications/lv-stub-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stub browser\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n");
  write_file(home_.root() / ".config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=lv-stub-browser.desktop\n"
             "x-scheme-handler/http=lv-stub-browser.desktop\n");
  EXPECT_EQ(call("=lumivane://localhost/", "plugin:opener|open_url", "{url: 'https://example.org/help?a=1'}"), "null");
  ASSERT_TRUE(wait_until([&] { return fs::exists(got) && !read_file(got).empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(read_file(got), "https://example.org/help?a=1");
  fs::remove(got);
  // Outside the scope: refused before anything runs.
  auto r = call("=lumivane://localhost/", "plugin:opener|open_url", "{url: 'file:///etc/passwd'}");
  EXPECT_NE(r.find("not allowed by the scope"), std::string::npos) << r;
  // An address in the scope opened after it reaches the browser alone.
  EXPECT_EQ(call("=lumivane://localhost/", "plugin:opener|open_url", "{url: 'https://example.org/after'}"), "null");
  ASSERT_TRUE(wait_until([&] { return fs::exists(got) && !read_file(got).empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(read_file(got), "https://example.org/after");
}

TEST_F(FrameworkOps, TheEditorsMessageBoxIsAGtkDialogWhoseAnswerReachesThePage) {
  run_command("xdotool key ctrl+alt+c");
  std::string e;
  ASSERT_TRUE(wait_until(
      [&] {
        return eval("mode=overlay", "window.lumivane.invoke('snapshot_region_dims', {x:0,y:0,w:10,h:10}).then(() => true)", &e) == "true";
      },
      std::chrono::seconds(10)))
      << e;
  ASSERT_EQ(call("mode=overlay", "confirm_capture", "{x: 0, y: 0, width: 300, height: 200}"), "null");
  ASSERT_TRUE(wait_until([&] { return eval("mode=editor", "1").has_value(); }, std::chrono::seconds(15)));
  ASSERT_TRUE(eval("mode=editor",
                   "(window.__answer = null, window.lumivane.invoke('plugin:dialog|message', {message: '다시 캡처할까요?', "
                   "title: 'LV question', kind: 'warning', buttons: {ok: '계속', cancel: '취소'}})"
                   ".then(v => { window.__answer = v; }, e => { window.__answer = 'error: ' + e; }), true)"));
  const std::string id = visible_window_id("LV question");
  ASSERT_FALSE(id.empty());
  // A GTK dialog: its WM class is the program's, and it holds the message text.
  EXPECT_NE(run_command("xprop -id " + id + " WM_CLASS").out.find("umivane"), std::string::npos);
  EXPECT_EQ(eval("mode=editor", "window.__answer").value_or("?"), "null");
  // Return presses the default button, the first ("계속").
  // Typed once the dialog holds the X input focus: the key is then its.
  run_command("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
  EXPECT_TRUE(wait_until([&] { return run_command("xdotool getwindowfocus").out == id + "\n"; }, std::chrono::seconds(60)))
      << "focus " << run_command("xdotool getwindowfocus").out << ", dialog " << id;
  run_command("xdotool key Return");
  std::optional<std::string> answer;
  ASSERT_TRUE(wait_until([&] { answer = eval("mode=editor", "window.__answer"); return answer && *answer != "null"; },
                         std::chrono::seconds(10)));
  EXPECT_EQ(*answer, "\"계속\"");
  EXPECT_TRUE(run_command("xdotool search --onlyvisible --name '^LV question$'").out.empty());
}

// Links in a page, clicked on the X server: one meant for a new window, or clicked with
// Ctrl held, goes to the desktop's handler; a plain click, and one the page has handled
// itself, open nothing; the page stays where it was.
TEST_F(FrameworkOps, ALinkClickedInAPageOpensThroughTheDesktopsHandler) {
  const fs::path got = register_stub_browser();
  const std::string main = "=lumivane://localhost/";
  std::string e;
  ASSERT_TRUE(eval(main,
                   "(() => { const add = (id, href, target, top) => { const a = document.createElement('a'); a.id = id; "
                   "a.href = href; if (target) a.target = target; a.textContent = id; a.style.cssText = "
                   "'position:fixed;left:20px;top:' + top + 'px;padding:12px;background:#fc0;z-index:2147483647'; "
                   "document.body.appendChild(a); return a; }; "
                   "add('lv-handled', 'https://example.org/handled', '_blank', 20).addEventListener('click', ev => ev.preventDefault()); "
                   "add('lv-plain', 'https://example.org/plain', '', 80); "
                   "add('lv-blank', 'https://example.org/blank?a=1', '_blank', 140); return true; })()",
                   &e))
      << e;
  // The main window: the one of that name on the screen (others wait off it).
  std::string id;
  {
    std::istringstream in(run_command("xdotool search --onlyvisible --name '^Lumivane$'").out);
    for (std::string w; id.empty() && in >> w;) {
      auto info = run_command("xwininfo -id " + w).out;
      auto at = info.find("Absolute upper-left X:");
      if (at != std::string::npos && std::atoi(info.c_str() + at + 22) >= 0) id = w;
    }
  }
  ASSERT_FALSE(id.empty());
  run_command("xdotool windowactivate --sync " + id + " 2>/dev/null");
  auto click = [&](const std::string& selector, const std::string& keys = "") {
    auto at = on_screen(id, main, selector);
    ASSERT_TRUE(at) << selector;
    run_command("xdotool mousemove " + std::to_string(at->first) + " " + std::to_string(at->second) +
                (keys.empty() ? "" : " keydown " + keys) + " click 1" + (keys.empty() ? "" : " keyup " + keys));
  };
  click("#lv-handled");
  click("#lv-plain");
  click("#lv-plain", "ctrl");
  click("#lv-blank");
  auto lines = [&] {
    std::set<std::string> out;
    std::istringstream in(read_file(got));
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.insert(l);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return lines().size() >= 2; }, std::chrono::seconds(20))) << read_file(got);
  EXPECT_EQ(lines(), (std::set<std::string>{"https://example.org/plain", "https://example.org/blank?a=1"}));
  EXPECT_EQ(eval(main, "location.href"), "\"lumivane://localhost/\"");
}

// alert and confirm in a page show GTK message boxes over its window: alert answers at once,
// confirm answers true for OK (Return) and false for Escape.
TEST_F(FrameworkOps, ConfirmInAPageAnswersFromANativeBox) {
  std::string e;
  ASSERT_EQ(call("=lumivane://localhost/", "open_archive"), "null");
  ASSERT_TRUE(wait_until([&] { return eval("mode=archive", "document.querySelector('.ar-root') !== null", &e) == "true"; },
                         std::chrono::seconds(15)))
      << e;
  const std::string library = visible_window_id("(보관함|Library)");
  ASSERT_FALSE(library.empty());
  auto boxes = [&] {
    std::set<std::string> out;
    std::istringstream in(run_command("xdotool search --onlyvisible --name '^Lumivane$'").out);
    for (std::string w; in >> w;) out.insert(w);
    return out;
  };
  const std::set<std::string> before = boxes();
  // The new box over the library: a GTK dialog, transient for the library window.
  auto the_box = [&] {
    std::string box;
    EXPECT_TRUE(wait_until(
        [&] {
          for (const auto& w : boxes())
            if (!before.count(w)) box = w;
          return !box.empty();
        },
        std::chrono::seconds(10)));
    return box;
  };
  auto answer = [&](const std::string& box, const std::string& key) {
    run_command("xdotool windowactivate --sync " + box + " 2>/dev/null; xdotool windowfocus --sync " + box);
    EXPECT_TRUE(wait_until([&] { return run_command("xdotool getwindowfocus").out == box + "\n"; }, std::chrono::seconds(30)));
    run_command("xdotool key " + key);
    EXPECT_TRUE(wait_until([&] { return !boxes().count(box); }, std::chrono::seconds(10)));
  };
  for (const auto& [key, want] : {std::pair<std::string, std::string>{"Return", "true"}, {"Escape", "false"}}) {
    ASSERT_TRUE(eval("mode=archive",
                     "(window.__answer = 'waiting', Promise.resolve(confirm('Delete this capture?'))"
                     ".then(v => { window.__answer = v; }, err => { window.__answer = 'error: ' + err; }), true)",
                     &e))
        << e;
    const std::string box = the_box();
    ASSERT_FALSE(box.empty());
    char parent[32];
    std::snprintf(parent, sizeof parent, "0x%lx", std::stoul(library));
    EXPECT_NE(run_command("xprop -id " + box + " WM_TRANSIENT_FOR").out.find(std::string("# ") + parent + "\n"),
              std::string::npos)
        << run_command("xprop -id " + box + " WM_TRANSIENT_FOR").out << " library " << parent;
    EXPECT_NE(run_command("xprop -id " + box + " _NET_WM_WINDOW_TYPE").out.find("_NET_WM_WINDOW_TYPE_DIALOG"),
              std::string::npos);
    EXPECT_EQ(eval("mode=archive", "window.__answer"), "\"waiting\"");
    answer(box, key);
    std::optional<std::string> got;
    EXPECT_TRUE(wait_until([&] { got = eval("mode=archive", "window.__answer"); return got && *got != "\"waiting\""; },
                           std::chrono::seconds(10)));
    EXPECT_EQ(got.value_or("?"), want) << key;
  }
  // alert does not wait for its box.
  EXPECT_EQ(eval("mode=archive", "String(alert('Saved.'))"), "\"undefined\"");
  const std::string box = the_box();
  ASSERT_FALSE(box.empty());
  answer(box, "Return");
}

TEST_F(FrameworkOps, RestartFromThePageLeavesExactlyOneInstance) {
  const int old_pid = app_->pid();
  std::string e;
  ASSERT_TRUE(drive_leaving(port_, "=lumivane://localhost/", "window.lumivane.invoke('plugin:process|restart')", &e)) << e;
  EXPECT_TRUE(app_->wait(std::chrono::seconds(10)).has_value()) << "the old process did not end";
  // The new process takes the inspector port and serves its main page.
  ASSERT_TRUE(wait_until([&] { return eval("=lumivane://localhost/", "window.lumivane !== undefined", &e) == "true"; },
                         std::chrono::seconds(30)))
      << e;
  auto pids = instances_of(home_.root());
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_NE(pids[0], old_pid);
  // It is the running instance: a further start hands over and ends.
  Process second({program_path().string()});
  EXPECT_EQ(second.wait(std::chrono::seconds(15)), 0);
  EXPECT_EQ(instances_of(home_.root()).size(), 1u);
}

}  // namespace
}  // namespace lv::test
