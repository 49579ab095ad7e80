// The real program's recordings: a window and a monitor recorded to MP4 and GIF from the
// main page's commands, as the recording panel calls them, and checked on disk (ffprobe,
// ffmpeg), in the library, on the clipboard (xclip) and in the logs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "desktop/road.h"

namespace lv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    return r ? answer_text(*r) : "DRIVE " + e;
  }
  std::string status() { return invoke("'get_recording_status'"); }
  fs::path log_file() { return home_.root() / ".local/state/Lumivane/logs/Lumivane.log"; }
  std::string log_text() { return read_file(log_file()); }
  // Records about `hold_` of frames, then stops by hand; the file's path.
  std::string record(const std::string& args) {
    const std::size_t before = encoder_lines();
    return record_on(before, invoke("'start_recording', " + args));
  }
  // The rest of record() for a recording started at `path`, `before` counted before its start.
  std::string record_on(std::size_t before, const std::string& path) {
    EXPECT_EQ(path.rfind("/", 0), 0u) << path;
    EXPECT_EQ(status(), "recording");
    // The capture has to run for a while for the file to have a length: the encoder says
    // when it has taken that many frames.
    EXPECT_TRUE(wait_until([&] { return log_text().find("[capture] first frame") != std::string::npos; }, 10s));
    wait_for_frames(before, int(hold_.count() * 30 / 1000));
    EXPECT_EQ(invoke("'stop_recording'"), path);
    EXPECT_TRUE(wait_until([&] { return status() == "saved"; }, 30s)) << status();
    return path;
  }
  std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
    return trim_end(run_command("ffprobe -v error -select_streams " + stream + " -count_frames -show_entries " + entries +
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
  // The frames' presentation times of the first video stream, in seconds.
  std::vector<double> frame_times(const fs::path& file) {
    std::vector<double> t;
    std::istringstream in(run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                      file.string() + "'")
                              .out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line != "N/A") t.push_back(std::stod(line));
    return t;
  }
  // The encoder's performance lines so far (one for every 30 frames it takes).
  std::size_t encoder_lines() {
    const std::string t = log_text();
    std::size_t n = 0;
    for (auto p = t.find("[perf-enc] push"); p != std::string::npos; p = t.find("[perf-enc] push", p + 1)) ++n;
    return n;
  }
  // Waits until the encoder has taken `frames` more frames than when `before` was counted.
  void wait_for_frames(std::size_t before, int frames) {
    const std::size_t lines = before + std::size_t((frames + 29) / 30);
    EXPECT_TRUE(wait_until([&] { return encoder_lines() >= lines; }, 60s))
        << "the encoder did not take " << frames << " frames";
  }
  std::unique_ptr<Process> target_;
  std::chrono::milliseconds hold_{1200};
};

// A recording holds a frame for every tick of the time it lasts: no tick lost, none doubled.
void expect_full_rate(const std::vector<double>& t) {
  ASSERT_GE(t.size(), 30u);
  const double span = t.back() - t.front();
  const double ticks = span * 30.0 + 1.0;
  EXPECT_NEAR(double(t.size()), ticks, ticks * 0.03) << t.size() << " frames over " << span << " s";
  int doubled = 0;
  for (std::size_t i = 1; i < t.size(); ++i)
    if (t[i] - t[i - 1] < 0.010) ++doubled;
  EXPECT_LE(doubled, int(t.size() / 100)) << "frames closer than 10 ms";
}

TEST_F(Recording, WindowToMp4WithSoundIsFiledCopiedAndShowsThePattern) {
  const std::string id = open_target("lv-rec-target");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  // A tone into the null sink while the recording runs.
  Process tone({"bash", "-c",
                "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=30 -f s16le -ar 48000 -ac 2 - | "
                "pacat --raw --rate=48000 --channels=2 --format=s16le"});
  ASSERT_TRUE(wait_until([] { return !trim_end(run_command("pactl list short sink-inputs").out).empty(); }, 15s))
      << "the tone does not play";
  // Up to the first recording FFmpeg and PulseAudio stay out of the program (unless the main
  // page's hardware question needs FFmpeg's encoder list on this machine, which loads the
  // module that holds both).
  if (hw_probe_needs_no_ffmpeg()) {
    EXPECT_FALSE(maps_file(app_->pid(), "lumivane-media.so"));
    EXPECT_FALSE(maps_file(app_->pid(), "libavcodec"));
    EXPECT_FALSE(maps_file(app_->pid(), "libpulse"));
  }
  hold_ = 3000ms;
  fs::path file = record("{format: 'mp4', audio: true}");
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(maps_file(app_->pid(), "lumivane-media.so"));
  EXPECT_TRUE(maps_file(app_->pid(), "libavcodec"));
  EXPECT_TRUE(maps_file(app_->pid(), "libpulse.so"));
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
  expect_full_rate(frame_times(file));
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
  EXPECT_TRUE(wait_until([&] { return library_entry(file) == "video window true"; }, 10s)) << library_entry(file);
  const char* const lines[] = {" rec.start audio=true format=mp4 ", " enc.init OK", " audio.stream playing", " rec.stop (manual)",
                               " enc.finalize OK (mp4 produced, size=", " rec.saved: ", " rec.clipboard inject OK"};
  // The trace has its own writer thread: the lines come when it has written them.
  std::string trace;
  wait_until(
      [&] {
        trace = read_file(home_.root() / ".config/Lumivane/video_overlay_events.log");
        return std::all_of(std::begin(lines), std::end(lines), [&](const char* l) { return trace.find(l) != std::string::npos; });
      },
      10s);
  for (const char* line : lines) EXPECT_NE(trace.find(line), std::string::npos) << line << "\n"
                                                                                << trace;
}

// A GIF at 15 frames a second (6.67 hundredths each) plays as long as it was recorded, within
// a frame, and the library and the preview know it by its own pixel size.
TEST_F(Recording, AGifLastsAsLongAsItWasRecordedAndIsFiledWithItsOwnSize) {
  const std::string id = open_target("lv-rec-gif-time");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  hold_ = 6000ms;
  fs::path gif = record("{format: 'gif', audio: false, quality: 'medium'}");
  ASSERT_TRUE(fs::exists(gif)) << gif;
  const std::string row = invoke(
      "'list_captures', {pinnedOnly: false, offset: 0, limit: 100}).then(l => l.filter(x => "
      "x.archive_path === '" +
      gif.string() +
      "').map(x => x.duration_ms + ' ' + x.width + ' ' + "
      "x.height).join()");
  std::istringstream in(row);
  double recorded_ms = 0;
  int w = 0, h = 0;
  ASSERT_TRUE(in >> recorded_ms >> w >> h) << row;
  const std::string d = probe(gif, "v:0", "format=duration");
  ASSERT_EQ(d.rfind("duration=", 0), 0u) << d;
  EXPECT_NEAR(std::stod(d.substr(9)), recorded_ms / 1000.0, 1.0 / 15 + 0.01) << "recorded " << recorded_ms << " ms";
  EXPECT_GE(recorded_ms, 5500);
  const std::string size = probe(gif, "v:0", "stream=width,height");
  EXPECT_EQ(size, "width=" + std::to_string(w) + "\nheight=" + std::to_string(h)) << "filed as " << w << "x" << h;
  EXPECT_LT(w, 200) << "half of the window's 320-pixel width";
  // The preview shows the file's own pixels.
  std::string shown;
  EXPECT_TRUE(wait_until(
      [&] {
        auto r = drive(port_, "mode=preview", "(() => { const i = document.querySelector('img'); return i && i.naturalWidth ? i.naturalWidth + 'x' + i.naturalHeight : ''; })()");
        shown = r ? answer_text(*r) : "";
        return !shown.empty();
      },
      30s));
  EXPECT_EQ(shown, std::to_string(w) + "x" + std::to_string(h));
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
  const std::size_t before = encoder_lines();
  std::string path = invoke("'start_recording', {format: 'mp4', audio: false}");
  ASSERT_EQ(path.rfind("/", 0), 0u) << path;
  fs::path mp4 = path;
  ASSERT_TRUE(wait_until([&] { return log_text().find("source=Window(") != std::string::npos; }, 10s));
  wait_for_frames(before, 30);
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

// The onsets of a beep in the first audio stream (seconds, on the file's clock): the first
// loud sample after at least 300 ms of quiet.
std::vector<double> beep_onsets(const fs::path& file) {
  std::vector<double> out;
  auto start = run_command("ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 '" +
                           file.string() + "'")
                   .out;
  const double t0 = start.empty() || start.rfind("N/A", 0) == 0 ? 0.0 : std::stod(start);
  auto pcm = run_command("ffmpeg -v error -i '" + file.string() + "' -map 0:a:0 -ac 1 -ar 48000 -f s16le -").out;
  const std::size_t n = pcm.size() / 2;
  std::size_t quiet = 48000;
  for (std::size_t i = 0; i < n; ++i) {
    std::int16_t v;
    std::memcpy(&v, pcm.data() + 2 * i, 2);
    if (std::abs(int(v)) > 6000) {
      if (quiet >= 48000 * 3 / 10) out.push_back(t0 + double(i) / 48000.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

// When the middle of the picture turned from dark to light: the flash was painted after the
// frame before the first light one was copied and before that one was, so the middle of the
// two frames' times is its estimate, within half of that gap (which a late tick widens).
std::vector<double> flash_onsets(const fs::path& file, const std::vector<double>& times) {
  std::vector<double> out;
  auto gray = run_command("ffmpeg -v error -i '" + file.string() +
                          "' -map 0:v:0 -fps_mode passthrough -vf crop=iw/2:ih/2:iw/4:ih/4,scale=1:1 -f rawvideo -pix_fmt gray -")
                  .out;
  EXPECT_EQ(gray.size(), times.size()) << "frames decoded against frames listed";
  bool light = true;
  for (std::size_t i = 0; i < std::min(gray.size(), times.size()); ++i) {
    const bool now = static_cast<unsigned char>(gray[i]) > 128;
    if (now && !light) out.push_back(i > 0 ? (times[i - 1] + times[i]) / 2 : times[i]);
    light = now;
  }
  return out;
}

// The test pattern on a sound server of the test's own, started fresh for every test as a
// user's first login starts it: the first record stream a server serves is the one whose
// sound starts late, and the session's server has served others when tests run in a row.
// The server can also go away in the middle of a recording.
class RecordingPattern : public Recording {
 protected:
  void before_start() override {
    const fs::path run = home_.root() / "own-pulse";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    socket_ = run / "native";
    pulse_ = std::make_unique<Process>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                 "--load=module-null-sink sink_name=lv_own",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()},
        // Off the session bus, where the session's own server holds the sound server's name.
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run.string()},
                                           {"HOME", run.string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (run / "no-bus").string()}});
    ASSERT_TRUE(wait_until([&] { return fs::exists(socket_); }, 15s)) << "no own sound server";
    env_["PULSE_SERVER"] = "unix:" + socket_.string();
  }
  void TearDown() override {
    Recording::TearDown();
    pulse_.reset();
  }
  // The pattern's window; its sound plays from the start, or from sound_now().
  std::string open_pattern(const std::string& title, bool sound_later = false) {
    std::vector<std::string> argv{LV_AV_PATTERN, title, "200", "150", "320", "240"};
    if (sound_later) argv.push_back("--on-usr1");
    target_ = std::make_unique<Process>(argv, std::map<std::string, std::string>{{"PULSE_SERVER", env_["PULSE_SERVER"]}});
    const std::string id = visible_window_id(title);
    EXPECT_FALSE(id.empty()) << title;
    if (!sound_later) expect_pattern_sound();
    return id;
  }
  void sound_now() {
    ::kill(target_->pid(), SIGUSR1);
    expect_pattern_sound();
  }
  void expect_pattern_sound() {
    EXPECT_TRUE(wait_until([&] { return !pactl("sink-inputs").empty(); }, 15s)) << "the pattern plays no sound";
  }
  // What the server lists of one kind of stream.
  std::string pactl(const std::string& kind) {
    return trim_end(run_command("PULSE_SERVER=" + env_["PULSE_SERVER"] + " pactl list short " + kind).out);
  }
  fs::path socket_;
  std::unique_ptr<Process> pulse_;
};

class RecordingLosingSound : public RecordingPattern {};

// The sound server goes away mid-recording: the sound goes on silent to the end of the
// picture, and the recording's preview tells the user.
TEST_F(RecordingLosingSound, TheSoundStaysAsLongAsThePictureAndTheUserIsTold) {
  const std::string id = open_pattern("lv-rec-lose");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  const std::size_t before = encoder_lines();
  fs::path file = invoke("'start_recording', {format: 'mp4', audio: true}");
  ASSERT_EQ(file.string().rfind("/", 0), 0u) << file;
  wait_for_frames(before, 60);
  pulse_->kill();
  const std::string trace_file = (home_.root() / ".config/Lumivane/video_overlay_events.log").string();
  EXPECT_TRUE(wait_until([&] { return read_file(trace_file).find(" audio.stream lost: ") != std::string::npos; }, 20s))
      << read_file(trace_file);
  wait_for_frames(before + 2, 60);
  EXPECT_EQ(invoke("'stop_recording'"), file.string());
  EXPECT_TRUE(wait_until([&] { return status() == "saved"; }, 30s)) << status();
  const std::string v = probe(file, "v:0", "stream=duration"), a = probe(file, "a:0", "stream=duration");
  ASSERT_EQ(v.rfind("duration=", 0), 0u) << v;
  ASSERT_EQ(a.rfind("duration=", 0), 0u) << a;
  EXPECT_NEAR(std::stod(a.substr(9)), std::stod(v.substr(9)), 0.25) << a << " " << v;
  // Its preview says so, in the interface's language.
  std::optional<std::string> note;
  std::string e;
  EXPECT_TRUE(wait_until(
      [&] {
        note = drive(port_, "mode=preview", "document.querySelector('.pv-name') ? (document.querySelector('[data-note=sound]')?.textContent ?? '') : null", &e);
        return note && *note != "null";
      },
      30s))
      << e;
  EXPECT_EQ(note.value_or(e),
            "\"⚠ The sound stopped during the recording (the sound server went away); the video is silent from that moment on\"");
  EXPECT_NE(read_file(trace_file).find(" rec.saved with sound lost mid-recording"), std::string::npos);
}

// The user starts a video and at once its recording, on a sound server that has played
// nothing since it started: the server's sink is idle, rendering far ahead, and a new record
// stream on its monitor gets nothing until that block ends, up to two seconds later. The
// picture starts at Start all the same, the sound track with silence until the sound comes,
// and no recorded time is missing.
TEST_F(RecordingPattern, EveryTickHasItsFrameAndTheBeepMeetsItsFlash) {
  const std::string id = open_pattern("lv-rec-av", true);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  const std::size_t before = encoder_lines();
  const auto asked = std::chrono::steady_clock::now();
  auto started = std::async(std::launch::async, [&] { return invoke("'start_recording', {format: 'mp4', audio: true}"); });
  // The pattern sounds once the recording's stream is there.
  EXPECT_TRUE(wait_until([&] { return !pactl("source-outputs").empty(); }, 15s)) << "the recording opens no sound stream";
  sound_now();
  const fs::path file = started.get();
  const double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ASSERT_EQ(file.string().rfind("/", 0), 0u) << file;
  wait_for_frames(before, 4500 * 30 / 1000);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(invoke("'stop_recording'"), file.string());
  ASSERT_TRUE(wait_until([&] { return status() == "saved"; }, 30s)) << status();
  ASSERT_TRUE(fs::exists(file)) << file;
  const auto times = frame_times(file);
  expect_full_rate(times);

  // The recording holds the time from Start to Stop (the start waited for nothing but the
  // picture's first copy), and its sound as long as its picture.
  const std::string vd = probe(file, "v:0", "stream=duration"), ad = probe(file, "a:0", "stream=duration");
  ASSERT_EQ(vd.rfind("duration=", 0), 0u) << vd;
  ASSERT_EQ(ad.rfind("duration=", 0), 0u) << ad;
  const double recorded = std::stod(vd.substr(9));
  EXPECT_GT(recorded, wall - 0.8) << "of " << wall << " s from Start to Stop, the start's answer after " << answered << " s";
  EXPECT_LT(recorded, wall + 0.3) << wall;
  EXPECT_NEAR(std::stod(ad.substr(9)), recorded, 0.25) << ad << " " << vd;

  // The sound track starts no later than the picture.
  const std::string a0 = probe(file, "a:0", "stream=start_time"), v0 = probe(file, "v:0", "stream=start_time");
  ASSERT_EQ(a0.rfind("start_time=", 0), 0u) << a0;
  ASSERT_EQ(v0.rfind("start_time=", 0), 0u) << v0;
  // The trace's sound lines tell when the stream ran and where its first chunks lay.
  std::string sound_trace;
  {
    std::istringstream in(read_file(home_.root() / ".config/Lumivane/video_overlay_events.log"));
    for (std::string line; std::getline(in, line);)
      if (line.find(" audio.") != std::string::npos || line.find(" rec.start") != std::string::npos)
        sound_trace += line + "\n";
  }
  EXPECT_LE(std::stod(a0.substr(11)), std::stod(v0.substr(11)) + 0.001) << a0 << " " << v0 << "\n"
                                                                        << sound_trace;

  const auto beeps = beep_onsets(file), flashes = flash_onsets(file, times);
  ASSERT_GE(flashes.size(), 3u) << "flashes seen: " << flashes.size();
  ASSERT_GE(beeps.size(), 3u) << "beeps heard: " << beeps.size();
  int paired = 0;
  std::ostringstream seen;
  for (double f : flashes) {
    double best = 1e9;
    for (double b : beeps)
      if (std::abs(b - f) < std::abs(best)) best = b - f;
    if (std::abs(best) > 0.5) continue;  // a flash whose beep lies outside the file
    ++paired;
    seen << " " << int(std::lround(best * 1000));
    // The sound is placed exactly; the flash's paint is known to within half a frame.
    EXPECT_LE(std::abs(best), 0.050) << "beep " << best * 1000 << " ms from its flash at " << f << " s";
  }
  EXPECT_GE(paired, 3);
  std::cout << "beep against flash (ms):" << seen.str() << "; sound starts at " << a0 << ", picture at " << v0
            << "; the start answered after " << answered << " s; " << recorded << " s recorded of " << wall
            << " s\n";
}

// A frame that fills its monitor records without its panel (nothing of the frame may lie in
// the recorded pixels): the video shortcut stops it. With the panel on the screen the
// shortcut is ignored, as before.
TEST_F(Recording, TheVideoShortcutStopsARecordingWhosePanelIsNotOnTheScreen) {
  const std::string id = open_target("lv-rec-key");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
  std::size_t before = encoder_lines();
  ASSERT_EQ(invoke("'start_recording', {format: 'mp4', audio: false}").rfind("/", 0), 0u);
  wait_for_frames(before, 30);
  run_command("xdotool key ctrl+alt+r");
  EXPECT_TRUE(wait_until([&] { return log_text().find("동영상 단축키 무시 (녹화 진행 중") != std::string::npos; }, 15s));
  EXPECT_EQ(status(), "recording");
  invoke("'stop_recording'");
  ASSERT_TRUE(wait_until([&] { return status() == "saved"; }, 30s)) << status();

  ASSERT_EQ(invoke("'start_capture_from_main', {kind: 'video_fullscreen', monitorIndex: 0}"), "null");
  ASSERT_TRUE(wait_until([&] { return log_text().find("[video-fullscreen] monitor 0 rect=(0,0,1920,1080)") != std::string::npos; }, 10s));
  before = encoder_lines();
  const std::string path = invoke("'start_recording', {format: 'mp4', audio: false}");
  ASSERT_EQ(path.rfind("/", 0), 0u) << path;
  wait_for_frames(before, 30);
  run_command("xdotool key ctrl+alt+r");
  EXPECT_TRUE(wait_until([&] { return status() == "saved"; }, 30s)) << status();
  EXPECT_NE(log_text().find("[shortcut] 동영상 단축키 — 녹화 중지 (패널이 화면에 없음)"), std::string::npos);
  EXPECT_TRUE(fs::exists(path)) << path;
}

// kill -9 five seconds into a recording: the file is still under its temporary name; at the
// next start what was recorded up to about its last second is a playable file under the
// recording's own name, filed in the library, and the program records again into the folder.
class RecordingKilled : public Recording {
 protected:
  struct Cut {
    fs::path file;
    double recorded = 0;  // seconds from the start's answer to the kill: at least what was recorded
    double at_most = 0;   // seconds from asking for the start to the kill: at most what was recorded
  };
  Cut record_and_kill(const std::string& title, const std::string& args) {
    const std::string id = open_target(title);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(invoke("'start_video_window', {hwnd: " + id + "}"), "null");
    const std::size_t before = encoder_lines();
    const auto asked = std::chrono::steady_clock::now();
    fs::path final_name = invoke("'start_recording', " + args);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(final_name.string().rfind("/", 0), 0u) << final_name;
    wait_for_frames(before, 150);
    EXPECT_TRUE(wait_until([&] { return std::chrono::steady_clock::now() - started >= 5s; }, 10s));
    const auto during = listing(final_name.parent_path());
    EXPECT_EQ(during.size(), 1u) << testing::PrintToString(during);
    if (!during.empty()) {
      EXPECT_EQ(during[0].rfind("." + final_name.filename().string() + ".lvtmp-", 0), 0u) << during[0];
    }
    app_->kill();
    const auto killed = std::chrono::steady_clock::now();
    const double recorded = std::chrono::duration<double>(killed - started).count();
    const double at_most = std::chrono::duration<double>(killed - asked).count();
    EXPECT_FALSE(fs::exists(final_name));
    std::string e;
    EXPECT_TRUE(start_and_reach(e)) << e;
    EXPECT_TRUE(wait_until([&] { return eval_main("1").has_value(); }, 30s));
    EXPECT_TRUE(wait_until([&] { return !library_entry(final_name).empty(); }, 30s)) << "not in the library";
    return {final_name, recorded, at_most};
  }
  std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  int frames_of(const fs::path& file) {
    const std::string n = probe(file, "v:0", "stream=nb_read_frames");
    return n.rfind("nb_read_frames=", 0) == 0 ? std::atoi(n.c_str() + 15) : -1;
  }
  double seconds_of(const fs::path& file) {
    const std::string d = probe(file, "v:0", "format=duration");
    return d.rfind("duration=", 0) == 0 ? std::atof(d.c_str() + 9) : -1;
  }
};

TEST_F(RecordingKilled, AnMp4CutShortByAKillIsFiledAtTheNextStartAndPlays) {
  const Cut cut = record_and_kill("lv-rec-kill", "{format: 'mp4', audio: true}");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(fs::exists(cut.file)) << cut.file;
  EXPECT_EQ(listing(cut.file.parent_path()), std::vector<std::string>{cut.file.filename().string()});
  EXPECT_EQ(library_entry(cut.file), "video region true");
  EXPECT_NE(log_text().find("[recording] 중단된 녹화 복구: " + cut.file.string()), std::string::npos);
  // 30 frames a second up to about a second before the kill (the fragment being made, and
  // what the encoder still held, are lost).
  const int frames = frames_of(cut.file);
  EXPECT_GE(frames, int((cut.recorded - 2.0) * 30)) << cut.recorded << " s recorded";
  EXPECT_LE(frames, int(cut.at_most * 30) + 2) << cut.at_most << " s at most recorded";
  EXPECT_NEAR(seconds_of(cut.file), frames / 30.0, 0.5);
  EXPECT_NE(probe(cut.file, "a:0", "stream=codec_name").find("aac"), std::string::npos) << "the sound is kept";
  EXPECT_EQ(players_complaints(cut.file), "") << "Debian's players take the file";
  // The program records again into the same folder.
  ASSERT_EQ(invoke("'start_video_window', {hwnd: " + visible_window_id("lv-rec-kill") + "}"), "null");
  hold_ = 1000ms;
  fs::path again = record("{format: 'mp4', audio: false}");
  EXPECT_TRUE(fs::exists(again)) << again;
  auto names = listing(cut.file.parent_path());
  EXPECT_EQ(names.size(), 2u) << testing::PrintToString(names);
}

TEST_F(RecordingKilled, AGifCutShortByAKillIsFiledAtTheNextStartAndPlays) {
  const Cut cut = record_and_kill("lv-rec-kill-gif", "{format: 'gif', audio: false, quality: 'medium'}");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(fs::exists(cut.file)) << cut.file;
  EXPECT_EQ(listing(cut.file.parent_path()), std::vector<std::string>{cut.file.filename().string()});
  EXPECT_EQ(library_entry(cut.file), "gif region true");
  // Filed with the GIF's own size (half of the window's frame), as the players see it.
  const std::string size = invoke(
      "'list_captures', {pinnedOnly: false, offset: 0, limit: 100}).then(l => l.filter(x => "
      "x.archive_path === '" +
      cut.file.string() + "').map(x => x.width + 'x' + x.height).join()");
  std::string probed = probe(cut.file, "v:0", "stream=width,height");
  std::replace(probed.begin(), probed.end(), '\n', ' ');
  EXPECT_EQ("width=" + size.substr(0, size.find('x')) + " height=" + size.substr(size.find('x') + 1), probed);
  EXPECT_LE(std::atoi(size.c_str()), 162) << size;
  // 15 frames a second up to the last whole frame, each written as it was made and lasting
  // until the next was made: the file plays as long as it was recorded, up to about its last
  // second (a frame that came late lasts longer, so the length is the time, not the count).
  const int frames = frames_of(cut.file);
  EXPECT_GE(frames, int((cut.recorded - 1.0) * 15)) << cut.recorded << " s recorded";
  EXPECT_LE(frames, int(cut.at_most * 15) + 2) << cut.at_most << " s at most recorded";
  const double seconds = seconds_of(cut.file);
  EXPECT_GE(seconds, cut.recorded - 1.0) << frames << " frames";
  EXPECT_LE(seconds, cut.at_most + 0.1) << frames << " frames";
  EXPECT_EQ(players_complaints(cut.file), "") << "Debian's players take the file";
  const std::string bytes = read_file(cut.file);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\x3B') << "the trailer";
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
