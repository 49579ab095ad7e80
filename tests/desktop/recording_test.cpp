// The real program's recordings: a window and a monitor recorded to MP4 and GIF from the
// main page's commands, as the recording panel calls them, and checked on disk (ffprobe,
// ffmpeg), in the library, on the clipboard (xclip) and in the logs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "desktop/road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}
// The text a string answer carries (the bridge hands a text answer over as its JSON text);
// other answers as their JSON text.
std::string unquote(std::string s) {
  for (int i = 0; i < 2; ++i) {
    auto j = nlohmann::json::parse(s, nullptr, false);
    if (!j.is_string()) break;
    s = j.get<std::string>();
  }
  return s;
}

class Recording : public Road {
 protected:
  void TearDown() override { target_.reset(); }

  // The colour-changing window; its X id once the window manager shows it.
  std::string open_target(const std::string& title) {
    target_ = std::make_unique<Process>(
        std::vector<std::string>{LV_COLOR_WINDOW, title, "200", "150", "320", "240"});
    const std::string id = visible_window_id(title);
    EXPECT_FALSE(id.empty()) << title;
    return id;
  }
  std::string invoke(const std::string& call) {
    std::string e;
    auto r = eval_main("window.lumivane.invoke(" + call + ").then(v => JSON.stringify(v), e => 'ERR ' + e)", &e);
    return r ? unquote(*r) : "DRIVE " + e;
  }
  std::string status() { return invoke("'get_recording_status'"); }
  fs::path log_file() { return home_.root() / ".local/state/Lumivane/logs/Lumivane.log"; }
  std::string log_text() { return read_file(log_file()); }
  // Records for about a second of frames, then stops by hand; the file's path.
  std::string record(const std::string& args) {
    std::string path = invoke("'start_recording', " + args);
    EXPECT_EQ(path.rfind("/", 0), 0u) << path;
    EXPECT_EQ(status(), "recording");
    // The capture has to run for a while for the file to have a length.
    EXPECT_TRUE(wait_until([&] { return log_text().find("[capture] first frame") != std::string::npos; }, 10s));
    std::this_thread::sleep_for(hold_);
    EXPECT_EQ(invoke("'stop_recording'"), path);
    EXPECT_TRUE(wait_until([&] { return status() == "saved"; }, 30s)) << status();
    return path;
  }
  std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
    return trim(run_command("ffprobe -v error -select_streams " + stream + " -count_frames -show_entries " + entries +
                            " -of default=nw=1 '" + file.string() + "'")
                    .out);
  }
  bool clipboard_has(const fs::path& file) {
    auto targets = run_command("xclip -selection clipboard -t TARGETS -o").out;
    auto uris = run_command("xclip -selection clipboard -t text/uri-list -o").out;
    return targets.find("text/uri-list") != std::string::npos && uris.find("file://" + file.string()) != std::string::npos;
  }
  std::string library_entry(const fs::path& file) {
    return invoke("'list_captures', {pinnedOnly: false, offset: 0, limit: 100}).then(l => l.filter(x => x.archive_path === '" +
                  file.string() + "').map(x => x.media_type + ' ' + x.capture_kind + ' ' + (x.duration_ms > 0)).join()");
  }
  std::unique_ptr<Process> target_;
  std::chrono::milliseconds hold_{1200};
};

TEST_F(Recording, WindowToMp4WithSoundIsFiledCopiedAndShowsThePattern) {
  const std::string id = open_target("lv-rec-target");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  // A tone into the null sink while the recording runs.
  Process tone({"bash", "-c", "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=30 -f s16le -ar 48000 -ac 2 - | "
                             "pacat --raw --rate=48000 --channels=2 --format=s16le"});
  ASSERT_TRUE(wait_until([] { return !trim(run_command("pactl list short sink-inputs").out).empty(); }, 15s))
      << "the tone does not play";
  hold_ = 3000ms;
  fs::path file = record("{format: 'mp4', audio: true}");
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_GT(fs::file_size(file), 0u);
  EXPECT_NE(file.string().find("/Videos/"), std::string::npos) << file;
  EXPECT_EQ(file.extension(), ".mp4");

  // H.264 at the window's frame size (even), frames, a length.
  const std::string v = probe(file, "v:0", "stream=codec_name,width,height,nb_read_frames");
  EXPECT_NE(v.find("codec_name=h264"), std::string::npos) << v;
  int w = 0, h = 0, n = 0;
  std::istringstream in(v);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("width=", 0) == 0) w = std::stoi(line.substr(6));
    if (line.rfind("height=", 0) == 0) h = std::stoi(line.substr(7));
    if (line.rfind("nb_read_frames=", 0) == 0) n = std::stoi(line.substr(15));
  }
  EXPECT_GE(w, 320);
  EXPECT_GE(h, 240);
  EXPECT_EQ(w % 2, 0);
  EXPECT_EQ(h % 2, 0);
  EXPECT_GT(n, 0);
  const std::string d = probe(file, "v:0", "format=duration");
  EXPECT_NE(d.find("duration="), std::string::npos) << d;
  if (auto p = d.find("duration="); p != std::string::npos) {
    EXPECT_GT(std::stod(d.substr(p + 9)), 0.5) << d;
  }

  // The last frame's bottom-right part is the window's client area: one of its colours.
  auto px = run_command("ffmpeg -v error -sseof -0.3 -i '" + file.string() +
                        "' -frames:v 1 -vf crop=8:8:iw-40:ih-40,scale=1:1 -f rawvideo -pix_fmt rgb24 - | od -An -tu1")
                .out;
  std::istringstream pin(px);
  int r = -1, g = -1, b = -1;
  pin >> r >> g >> b;
  const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  EXPECT_GT(hi, 180) << px;
  EXPECT_LT(lo, 80) << px;

  // The sound track is AAC and not silent.
  EXPECT_NE(probe(file, "a:0", "stream=codec_name").find("codec_name=aac"), std::string::npos)
      << read_file(home_.root() / ".config/Lumivane/video_overlay_events.log");
  auto vol = run_command("ffmpeg -v info -i '" + file.string() + "' -map 0:a -af volumedetect -f null - 2>&1 | grep max_volume").out;
  auto vp = vol.find("max_volume:");
  ASSERT_NE(vp, std::string::npos) << vol;
  EXPECT_GT(std::stod(vol.substr(vp + 11)), -30.0) << vol;

  EXPECT_TRUE(wait_until([&] { return clipboard_has(file); }, 10s));
  EXPECT_TRUE(wait_until([&] { return library_entry(file) == "video region true"; }, 10s)) << library_entry(file);
  const std::string trace = read_file(home_.root() / ".config/Lumivane/video_overlay_events.log");
  for (const char* line : {" rec.start audio=true format=mp4 ", " enc.init OK", " audio.stream playing", " rec.stop (manual)",
                           " enc.finalize OK (mp4 produced, size=", " rec.saved: ", " rec.clipboard inject OK"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

TEST_F(Recording, MonitorToGifAndAWindowThatGoesEndsTheRecording) {
  const std::string id = open_target("lv-rec-gone");
  ASSERT_FALSE(id.empty());
  // The main window's launcher records the first monitor as MP4 by default; the panel asks GIF.
  ASSERT_EQ(invoke("'start_capture_from_main', {kind: 'video_fullscreen', monitorIndex: 0}"), "null");
  ASSERT_TRUE(wait_until([&] { return log_text().find("[video-fullscreen] monitor 0 rect=(0,0,1920,1080)") != std::string::npos; }, 10s));
  fs::path gif = record("{format: 'gif', audio: true, quality: 'low'}");
  ASSERT_TRUE(fs::exists(gif)) << gif;
  EXPECT_NE(gif.string().find("/GIFs/"), std::string::npos) << gif;
  const std::string g = probe(gif, "v:0", "stream=codec_name,width,height,nb_read_frames");
  EXPECT_NE(g.find("codec_name=gif"), std::string::npos) << g;
  EXPECT_NE(g.find("width=480"), std::string::npos) << g;
  EXPECT_NE(g.find("height=270"), std::string::npos) << g;
  EXPECT_EQ(g.find("nb_read_frames=0"), std::string::npos) << g;
  EXPECT_TRUE(wait_until([&] { return clipboard_has(gif); }, 10s));

  // A window recording whose window goes: "recording-interrupted", and what was captured stays.
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  ASSERT_EQ(eval_main("(window.__interrupted = 0, window.lumivane.listen('recording-interrupted', e => {"
                      " window.__interrupted += e.payload === null ? 1 : 100; })).then(() => true)"),
            "true");
  std::string path = invoke("'start_recording', {format: 'mp4', audio: false}");
  ASSERT_EQ(path.rfind("/", 0), 0u) << path;
  fs::path mp4 = path;
  ASSERT_TRUE(wait_until([&] { return log_text().find("source=Window(") != std::string::npos; }, 10s));
  std::this_thread::sleep_for(800ms);
  target_.reset();  // the window's client dies, and its window with it
  EXPECT_TRUE(wait_until([&] { return eval_main("window.__interrupted") == "1"; }, 15s));
  EXPECT_TRUE(wait_until([&] { return status() == "saved"; }, 30s)) << status();
  EXPECT_TRUE(fs::exists(mp4) && fs::file_size(mp4) > 0) << mp4;
  EXPECT_NE(log_text().find("비정상 종료 (캡처 대상 소실)"), std::string::npos);

  // A handle that names no window is refused; the program goes on.
  const std::string bad = invoke("'start_video_window', {hwnd: 2147483000}");
  EXPECT_EQ(bad.rfind("ERR GetWindowRect: ", 0), 0u) << bad;
  EXPECT_EQ(status(), "saved");
}

// Without a sound server the video is still recorded, with the warning.
class RecordingWithoutSound : public Recording {
 protected:
  void before_start() override { env_["PULSE_SERVER"] = "unix:" + (home_.root() / "no-pulse").string(); }
};

TEST_F(RecordingWithoutSound, Mp4IsSavedWithoutSound) {
  const std::string id = open_target("lv-rec-quiet");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  fs::path file = record("{format: 'mp4', audio: true}");
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_NE(probe(file, "v:0", "stream=codec_name").find("h264"), std::string::npos);
  EXPECT_NE(log_text().find("[recording] audio capture init fail (video-only): no default output device (스피커 없음)"),
            std::string::npos);
}

}  // namespace
}  // namespace lv::test
