// What the real program records, played back: a full-screen recording of a window that
// changes every frame, made by the program's own recording road, plays to its end in the
// preview window and in the library viewer (also on a busy two-core machine) and in
// Debian's players; a recording cut short by kill -9 is a playable file in the library once
// the program starts again.
#include <gtest/gtest.h>
#include <sched.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <sstream>

#include "desktop/road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string js_text(const std::string& s) { return nlohmann::json(s).dump(); }

// The processes under `root` (the web view's helpers), from /proc.
std::vector<int> descendants(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out, todo{root};
  while (!todo.empty()) {
    int p = todo.back();
    todo.pop_back();
    out.push_back(p);
    for (int c : children[p]) todo.push_back(c);
  }
  return out;
}

// A busy two-core machine, as CI runs on: the program and its web processes are held to two
// processors, each of which a busy loop shares with them for as long as this lives.
class TwoBusyCores {
 public:
  explicit TwoBusyCores(int program) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
    std::string list = std::to_string(cpus.front()) + (cpus.size() > 1 ? "," + std::to_string(cpus.back()) : "");
    for (int pid : descendants(program)) run_command("taskset -a -p -c " + list + " " + std::to_string(pid) + " >/dev/null 2>&1");
    for (int c : cpus)
      loops_.push_back(std::make_unique<Process>(
          std::vector<std::string>{"taskset", "-c", std::to_string(c), "sh", "-c", "while :; do :; done"}));
  }

 private:
  std::vector<std::unique_ptr<Process>> loops_;
};

class RecordingPlayback : public Road {
 protected:
  void TearDown() override { subject_.reset(); }
  std::string invoke(const std::string& call) {
    std::string e;
    auto r = eval_main("window.lumivane.invoke(" + call + ").then(v => JSON.stringify(v), e => 'ERR ' + e)", &e);
    return r ? answer_text(*r) : "DRIVE " + e;
  }
  std::string status() { return invoke("'get_recording_status'"); }
  std::string log_text() { return read_file(home_.root() / ".local/state/Lumivane/logs/Lumivane.log"); }
  std::string trace_text() { return read_file(home_.root() / ".config/Lumivane/video_overlay_events.log"); }
  std::size_t encoder_lines() {
    const std::string t = log_text();
    std::size_t n = 0;
    for (auto p = t.find("[perf-enc] push"); p != std::string::npos; p = t.find("[perf-enc] push", p + 1)) ++n;
    return n;
  }
  // Waits until the encoder has taken `frames` more frames than when `before` was counted
  // (its performance line comes every 30 frames), or, on a machine too busy for the full
  // rate, until the recording is `longest` old (well before its own limit of 60 s), with at
  // least eight seconds' frames.
  void wait_for_frames(std::size_t before, int frames, std::chrono::seconds longest) {
    const std::size_t lines = before + std::size_t((frames + 29) / 30);
    const auto started = std::chrono::steady_clock::now();
    const bool taken = wait_until(
        [&] {
          return encoder_lines() >= lines || std::chrono::steady_clock::now() - started >= longest;
        },
        longest + 30s);
    ASSERT_TRUE(taken) << "the encoder did not take " << frames << " frames";
    ASSERT_GE(encoder_lines(), before + 8) << "the encoder took fewer than 240 frames in " << longest.count() << " s";
  }
  // xterm filling the screen with a counter printed as fast as it goes: every frame differs,
  // and the picture is text, which costs the encoder its full rate.
  void open_counter() {
    subject_ = std::make_unique<Process>(std::vector<std::string>{
        "xterm", "-geometry", "320x83+0+0", "-title", "lv-counter", "-e", "sh", "-c",
        "i=0; while :; do i=$((i+1)); echo \"counter $i $i $i $i $i $i $i $i\"; done"});
    ASSERT_FALSE(visible_window_id("lv-counter").empty()) << "no xterm";
  }
  std::string probe(const fs::path& file, const std::string& entries) {
    return trim_end(run_command("ffprobe -v error -select_streams v:0 -count_frames -show_entries " + entries +
                                " -of default=nw=1:nk=1 '" + file.string() + "'")
                        .out);
  }
  std::string uuid_of(const fs::path& file) {
    return invoke("'list_captures', {pinnedOnly: false, offset: 0, limit: 100}).then(l => (l.find(x => x.archive_path === " +
                  js_text(file.string()) + ") || {}).uuid || ''");
  }
  // Where the video element `selector` of the page `page` is: "end" once it played to its
  // end, else its state or its error.
  std::string playback(const std::string& page, const std::string& selector) {
    std::string e;
    auto r = drive(port_, page,
                   "(() => { if (window.__lvOld) return 'old page'; const v = document.querySelector(" + js_text(selector) +
                       "); const text = document.body.innerText.slice(0, 80);"
                       " if (!v) return (text.includes('⚠') ? 'error: ' : 'no video: ') + text;"
                       " if (v.error) return 'error ' + v.error.code + ' ' + v.error.message;"
                       " if (v.duration > 0 && (v.ended || v.currentTime >= v.duration - 0.05)) return 'end ' + v.duration;"
                       " const held = Array.from({length: v.buffered.length}, (_, i) => v.buffered.start(i).toFixed(2) + '-' + v.buffered.end(i).toFixed(2));"
                       " return 'at ' + v.currentTime + ' of ' + v.duration + ', holding ' + (held.join(' ') || 'nothing') +"
                       " ', ready ' + v.readyState + (v.paused ? ', paused' : ''); })()",
                   &e);
    return r ? answer_text(*r) : "DRIVE " + e;
  }
  // Waits for the video to play to its end; its duration, or the failure.
  double played_to_the_end(const std::string& page, const std::string& selector) {
    std::string last;
    const bool ended = wait_until(
        [&] {
          last = playback(page, selector);
          return last.rfind("end ", 0) == 0 || last.rfind("error", 0) == 0;
        },
        120s);
    EXPECT_TRUE(ended && last.rfind("end ", 0) == 0) << page << ": " << last;
    return last.rfind("end ", 0) == 0 ? std::stod(last.substr(4)) : 0;
  }
  // Opens the library, opens the entry's viewer and waits for its video to play to its end.
  double played_in_the_library(const std::string& uuid) {
    EXPECT_EQ(invoke("'open_archive'"), "null");
    std::string e;
    const bool open = wait_until(
        [&] {
          return drive(port_, "mode=archive", "(() => { const c = document.querySelector('.ar-card[data-uuid=\"" + uuid + "\"]'); if (c) c.click(); return !!document.querySelector('.ar-viewer video'); })()",
                       &e) == "true";
        },
        30s);
    EXPECT_TRUE(open) << "no viewer: " << e;
    return open ? played_to_the_end("mode=archive", ".ar-viewer video") : 0;
  }
  std::unique_ptr<Process> subject_;
};

TEST_F(RecordingPlayback, AFullScreenRecordingOfAWindowThatChangesEveryFramePlaysToItsEnd) {
  open_counter();
  ASSERT_EQ(invoke("'start_capture_from_main', {kind: 'video_fullscreen', monitorIndex: 0}"), "null");
  ASSERT_TRUE(wait_until([&] { return log_text().find("[video-fullscreen] monitor 0 rect=(0,0,1920,1080)") != std::string::npos; }, 10s));
  const std::size_t before = encoder_lines();
  const fs::path file = invoke("'start_recording', {format: 'mp4', audio: true}");
  ASSERT_EQ(file.string().rfind("/", 0), 0u) << file;
  // Twenty seconds: more than the web view's media source buffer takes at once (about 15 MB).
  wait_for_frames(before, 20 * 30, 45s);
  EXPECT_EQ(invoke("'stop_recording'"), file.string());
  ASSERT_TRUE(wait_until([&] { return status() == "saved"; }, 60s)) << status();

  // Debian's players take the whole file without a complaint.
  EXPECT_EQ(probe(file, "stream=width,height"), "1920\n1080");
  const double seconds = std::atof(probe(file, "format=duration").c_str());
  EXPECT_GE(seconds, 19.0);
  const int frames = std::atoi(probe(file, "stream=nb_read_frames").c_str());
  EXPECT_GE(frames, 150) << "frames over " << seconds << " s";
  // The road that failed took files of more than 2 MiB, the media source more than 15 MB at
  // once; this one must be well past both.
  EXPECT_GT(fs::file_size(file), 16'000'000u);
  EXPECT_EQ(players_complaints(file), "");

  // The preview that the saved recording opens plays it to its end.
  const double shown = played_to_the_end("mode=preview", "video");
  EXPECT_NEAR(shown, seconds, 0.5);

  // On a busy two-core machine, in the preview of its library entry and in the library's
  // viewer.
  const std::string uuid = uuid_of(file);
  ASSERT_FALSE(uuid.empty()) << "not in the library";
  TwoBusyCores busy(app_->pid());
  ASSERT_TRUE(drive(port_, "mode=preview", "window.__lvOld = true"));
  ASSERT_EQ(invoke("'open_capture_in_preview', {uuid: " + js_text(uuid) + "}"), "null");
  EXPECT_NEAR(played_to_the_end("mode=preview", "video"), seconds, 0.5);
  EXPECT_NEAR(played_in_the_library(uuid), seconds, 0.5);
}

// kill -9 eleven seconds into the same recording: at the next start the file, kept up to
// about its last second, is in the library, and it plays to its end there and in the preview.
TEST_F(RecordingPlayback, AFullScreenRecordingCutShortByAKillPlaysToItsEndOnceFiled) {
  open_counter();
  ASSERT_EQ(invoke("'start_capture_from_main', {kind: 'video_fullscreen', monitorIndex: 0}"), "null");
  ASSERT_TRUE(wait_until([&] { return log_text().find("[video-fullscreen] monitor 0 rect=(0,0,1920,1080)") != std::string::npos; }, 10s));
  const std::size_t before = encoder_lines();
  const fs::path file = invoke("'start_recording', {format: 'mp4', audio: true}");
  ASSERT_EQ(file.string().rfind("/", 0), 0u) << file;
  wait_for_frames(before, 11 * 30, 40s);
  app_->kill();
  ASSERT_FALSE(fs::exists(file));
  std::string e;
  ASSERT_TRUE(start_and_reach(e)) << e;
  ASSERT_TRUE(wait_until([&] { return eval_main("1").has_value(); }, 30s));
  std::string uuid;
  ASSERT_TRUE(wait_until([&] { return !(uuid = uuid_of(file)).empty(); }, 30s)) << "not in the library";

  EXPECT_EQ(probe(file, "stream=width,height"), "1920\n1080");
  const double seconds = std::atof(probe(file, "format=duration").c_str());
  EXPECT_GE(seconds, 8.0);
  EXPECT_GT(fs::file_size(file), 4'000'000u);
  EXPECT_EQ(players_complaints(file), "");

  TwoBusyCores busy(app_->pid());
  EXPECT_NEAR(played_in_the_library(uuid), seconds, 0.5);
  ASSERT_EQ(invoke("'open_capture_in_preview', {uuid: " + js_text(uuid) + "}"), "null");
  EXPECT_NEAR(played_to_the_end("mode=preview", "video"), seconds, 0.5);
}

}  // namespace
}  // namespace lv::test
