// The recording core over fakes of its hooks: start refusals and choices, status moves,
// the stop request and its callers, the encoder thread, the finish, the frame handler,
// sound conversion and the entry flows.
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "core/files.h"
#include "core/shared_states.h"
#include "recording_fakes.h"
#include "support/wait.h"

namespace lv::test {
namespace {

using namespace std::chrono_literals;

class RecordingCore : public testing::Test, public RecordingFixture {
 protected:
  Result<std::string> start(const std::string& format = "mp4", bool audio = false,
                            std::optional<std::string> quality = std::nullopt) {
    return start_recording(format, audio, quality);
  }
  // Waits until the encoder has accepted `n` frames.
  bool frames_at_least(std::uint64_t n) {
    return lv::test::eventually([&] { return recording_state().video_frames->load() >= n; });
  }
};

// ---- the start's pieces ----------------------------------------------------------------

TEST(RecordingStartPieces, GifQualityTable) {
  GifSettings s{30, 90, 200};
  struct Case {
    std::optional<std::string> q;
    std::uint32_t fps, scale, colors;
  // clang-format off
  } cases[] = {{std::nullopt, 24, 75, 200}, {"custom", 24, 75, 200}, {"standard", 15, 50, 128},
               {"high", 24, 75, 256},       {"low", 10, 25, 64},      {"High", 15, 50, 256},
               {"", 15, 50, 256}};
  // clang-format on
  for (const auto& c : cases) {
    auto g = gif_quality(c.q, s);
    EXPECT_EQ(g.fps, c.fps) << c.q.value_or("null");
    EXPECT_EQ(g.scale, c.scale) << c.q.value_or("null");
    EXPECT_EQ(g.colors, c.colors) << c.q.value_or("null");
  }
  auto d = gif_quality(std::nullopt, GifSettings{});
  EXPECT_EQ(d.fps, 15u);
  EXPECT_EQ(d.scale, 50u);
  EXPECT_EQ(d.colors, 128u);
}

TEST(RecordingStartPieces, EncoderSizeDownscaleAndBitRate) {
  EXPECT_EQ(round_up_even(1), 2u);
  EXPECT_EQ(round_up_even(321), 322u);
  EXPECT_EQ(round_up_even(640), 640u);
  struct Case {
    EncoderSize in, out;
  // clang-format off
  } cases[] = {{{3840, 2160}, {1920, 1080}}, {{3000, 1000}, {1920, 640}}, {{1920, 1080}, {1920, 1080}},
               {{2, 4000}, {2, 1920}},       {{1000, 3001}, {640, 1920}}};
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(software_downscale(c.in), c.out) << c.in.width << "x" << c.in.height;
  EXPECT_EQ(video_bitrate(2, 2), 2'000'000u);
  EXPECT_EQ(video_bitrate(1920, 1080), 7'464'960u);
  EXPECT_EQ(video_bitrate(3840, 2160), 16'000'000u);
}

TEST(RecordingStartPieces, DiskLowMessage) {
  EXPECT_EQ(disk_low_message(999'999'999, 1'000'000'000, false).value_or(""),
            "disk_low: 999 MB 남음 (1000 MB 이상 필요). 디스크 공간 확보 후 다시 시도하세요.");
  // An English interface is answered in English, with the figures where the page reads them.
  EXPECT_EQ(disk_low_message(52'000'000, 144'500'001, true).value_or(""),
            "disk_low: 52 MB free (145 MB needed at least). Free up disk space and try again.");
  EXPECT_FALSE(disk_low_message(1'000'000'000, 1'000'000'000, true));
  // The need follows the recording: its format, size and time limit.
  EncoderConfig mp4;
  mp4.width = 1920, mp4.height = 1080, mp4.bitrate = video_bitrate(1920, 1080), mp4.audio_bitrate = 128'000;
  mp4.max_duration_ms = 60'000, mp4.audio = true;
  EXPECT_EQ(recording_disk_need(mp4, false), (7'464'960u + 128'000u) / 8 * 60 * 2 + kDiskReserveBytes);
  mp4.audio = false, mp4.width = 100, mp4.height = 80, mp4.bitrate = video_bitrate(100, 80);
  EXPECT_EQ(recording_disk_need(mp4, false), 62'000'000u);
  EncoderConfig gif;
  gif.width = 1920, gif.height = 1080, gif.max_duration_ms = 20'000, gif.quality = GifQuality{15, 50, 128};
  EXPECT_EQ(recording_disk_need(gif, true), 960u * 540 * 15 * 20 + kDiskReserveBytes);
  gif.quality = GifQuality{10, 25, 64};  // "low": a short GIF needs far less than a gigabyte
  EXPECT_EQ(recording_disk_need(gif, true), 480u * 270 * 10 * 20 + kDiskReserveBytes);
}

TEST(RecordingStartPieces, MonitorSearchByTopLeft) {
  auto m = [](int x, int y, unsigned w, unsigned h) { return RecordingFixture::mon(x, y, w, h); };
  std::vector<platform::Monitor> two = {m(0, 0, 1920, 1080), m(2000, 0, 1280, 1024)};
  // Most of the rectangle on the first monitor, its top-left on the second.
  auto hit = find_monitor(two, 1.0, {2010, 10, 400, 300});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->index, 1u);
  EXPECT_EQ(hit->region, (Region{10, 10, 400, 300}));
  EXPECT_FALSE(find_monitor(two, 1.0, {1950, 10, 100, 100}));  // in the gap
  // Scale 1.5: logical to physical rounds half away from zero; the region is not clipped.
  auto s = find_monitor({m(0, 0, 3000, 1500)}, 1.5, {11, 3, 1999, 1001});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->region, (Region{17, 5, 2999, 1502}));
  EXPECT_EQ(records_scale({}), 1.0);
}

// ---- start refusals ---------------------------------------------------------------------

TEST_F(RecordingCore, RefusalsLeaveTheStatus) {
  frame->select_region({10, 10, 100, 80});
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string answer;
  } cases[] = {
      {"no rect", [&] { frame->show_fixed({0, 0, 0, 0}, std::nullopt), recording_ports().frame.set(std::make_shared<BasicRecordingFrame>()); }, "no video region selected"},
      {"empty rect", [&] { recording_ports().frame.set(frame), frame->select_region({10, 10, 0, 80}); }, "invalid rect size: 0x80"},
      {"no folder", [&] { frame->select_region({10, 10, 100, 80}), archive_ok = false, fallback_ok = false; }, "E_RECORD_SAVE_FOLDER"},
      {"disk low", [&] { archive_ok = fallback_ok = true, free_bytes = 61'999'999; },
       "disk_low: 61 MB 남음 (62 MB 이상 필요). 디스크 공간 확보 후 다시 시도하세요."},
      {"no monitors", [&] { free_bytes = 1'000'000'000, monitors.clear(); }, "no monitors"},
      {"monitor query", [&] { monitors_error = "RRGetMonitors: BadMatch"; }, "available_monitors: RRGetMonitors: BadMatch"},
      {"gap", [&] { monitors_error.clear(), monitors = {mon(0, 0, 100, 100), mon(200, 0, 100, 100)}, frame->select_region({150, 5, 100, 80}); },
       "rect (150,5) outside all monitors"},
      {"window zero", [&] { windows[77] = PixelBox{5, 5, 0, 40}, frame->show_fixed({5, 5, 1, 1}, 77); }, "E_RECORD_WINDOW_ZERO"},
      {"window gone", [&] { frame->show_fixed({5, 5, 1, 1}, 78); }, "GetWindowRect: BadWindow (invalid Window parameter)"},
  };
  for (auto& c : cases) {
    c.setup();
    auto r = start();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.answer) << c.name;
    EXPECT_EQ(status(), RecordingStatus::Idle) << c.name;
    EXPECT_EQ(get_recording_status().value(), "idle") << c.name;
  }
  EXPECT_TRUE(traced("rec.precheck.disk FAIL: disk_low: 61 MB 남음 (62 MB 이상 필요). 디스크 공간 확보 후 다시 시도하세요."));
  EXPECT_TRUE(opened.empty());
}

TEST_F(RecordingCore, BusyWhileRecordingOrFinalizing) {
  for (auto s : {RecordingStatus::Recording, RecordingStatus::Finalizing}) {
    recording_state().status.set(s);
    frame->select_region({0, 0, 10, 10});
    auto r = start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "E_RECORD_BUSY");
    EXPECT_EQ(status(), s);
  }
  recording_state().status.set(RecordingStatus::Idle);
}

TEST_F(RecordingCore, FallbackFolderIsTracedAndFreeSpaceQueryFailureOnlyTraced) {
  archive_ok = false;
  free_error = "statvfs: No such file or directory";
  frame->select_region({0, 0, 64, 48});
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::path(*r).parent_path(), home.root() / "private-temp");
  EXPECT_TRUE(traced("rec.path 아카이브 접근 불가 → 임시 폴더 폴백: " + (home.root() / "private-temp").string()));
  EXPECT_TRUE(traced("rec.precheck.disk WARN: statvfs: No such file or directory"));
  stop_recording();
  EXPECT_TRUE(wait_idle());
}

// ---- a whole recording over the fakes ----------------------------------------------------

TEST_F(RecordingCore, RecordingMovesThroughItsStatusesAndIsFiled) {
  EXPECT_EQ(get_recording_status().value(), "idle");
  EXPECT_EQ(stop_recording(), "");
  EXPECT_TRUE(traced("rec.stop (manual)"));
  frame->select_region({0, 0, 31, 21});  // odd: the encoder size is even
  auto path = start("mp4", false);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(get_recording_status().value(), "recording");
  EXPECT_TRUE(frame->recording());
  EXPECT_EQ(opened, std::vector<std::string>{"monitor 0"});
  ASSERT_TRUE(frames_at_least(3));
  EXPECT_EQ(stop_recording(), *path);
  EXPECT_FALSE(frame->recording());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(get_recording_status().value(), "saved");
  EXPECT_EQ(recording_state().output_path.get(), fs::path(*path));
  EXPECT_FALSE(recording_state().started_at.get());
  EXPECT_GT(script->end_time.load(), 0u);
  seen->with([&](Seen& s) {
    ASSERT_EQ(s.entries.size(), 1u);
    const auto& e = s.entries[0];
    EXPECT_EQ(e.meta.media_type, "video");
    EXPECT_EQ(e.meta.capture_kind, "region");
    EXPECT_FALSE(e.meta.source_app);
    EXPECT_EQ(e.meta.width, 32u);
    EXPECT_EQ(e.meta.height, 22u);
    EXPECT_EQ(e.meta.has_audio, false);
    EXPECT_EQ(e.uuid.size(), 36u);
    const auto* file = std::get_if<archive::source::InPlace>(&e.source);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, fs::path(*path));
    EXPECT_GT(file->created_at_ms, 0);
    ASSERT_TRUE(e.thumb);
    EXPECT_EQ(e.thumb->pixels.size(), 32u * 22 * 4);
    EXPECT_EQ(e.thumb->width, 32u);
    EXPECT_EQ(e.thumb->height, 22u);
    ASSERT_TRUE(e.meta.duration_ms);
    EXPECT_EQ(*e.meta.duration_ms, script->end_time.load() / 1000);
    ASSERT_FALSE(s.events.empty());
    EXPECT_EQ(s.events.back(), (std::pair<std::string, std::string>{"recording-saved", "{\"file_path\":\"" + *path + "\"}"}));
    EXPECT_EQ(s.copies, std::vector<std::string>{*path});
    EXPECT_EQ(s.flashes, 1);
    EXPECT_EQ(s.saved_previews, std::vector<std::string>{*path + "|copied|mp4"});
    // The preview knows the library entry, so that its Delete deletes the entry too.
    EXPECT_EQ(s.preview_uuids, std::vector<std::string>{e.uuid});
  });
  // The file was written under a temporary name beside its own and moved into place.
  EXPECT_TRUE(fs::exists(*path));
  for (const auto& f : fs::directory_iterator(fs::path(*path).parent_path()))
    EXPECT_FALSE(files::is_temp_name(f.path().filename().string())) << f.path();
  for (const char* line : {"enc.init OK", "audio.skip (audio=false)", "rec.precheck.disk OK (50000 MB 여유)",
                           "rec.clipboard inject OK"})
    EXPECT_TRUE(traced(line)) << line << "\n"
                              << trace();
  EXPECT_TRUE(trace_has(" rec.start audio=false format=mp4 enc=(32x22) sr=48000\n"));
  EXPECT_TRUE(traced("rec.saved: " + *path));
  // A second start after Saved is accepted.
  auto again = start("webm", false);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(fs::path(*again).extension(), ".mp4");
  stop_recording();
  EXPECT_TRUE(wait_idle());
}

TEST_F(RecordingCore, SoftwareEncoderDownscaleAndGifWithoutSound) {
  monitors = {mon(0, 0, 3840, 2160)};
  source->width = 3840;
  source->height = 2160;
  frame->select_region({0, 0, 3840, 2160});
  auto r = start("mp4", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(trace_has("enc=(1920x1080)"));
  ASSERT_TRUE(frames_at_least(1));
  stop_recording();
  ASSERT_TRUE(wait_idle());
  // The whole monitor is filed as such.
  seen->with([](Seen& s) { EXPECT_EQ(s.entries.back().meta.capture_kind, "fullscreen"); });
  // GIF: no downscale notice, no sound even when asked.
  audio_device = platform::AudioDevice{"Null", 2, 48000, platform::SampleFormat::I16, "s16le"};
  monitors = {mon(0, 0, 1920, 1080)};
  source->width = 1920;
  source->height = 1080;
  frame->select_region({0, 0, 3000, 1000});
  hw = false;
  r = start("gif", true, "low");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::path(*r).extension(), ".gif");
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(traced("audio.skip (GIF 무음, PRD 3)"));
  EXPECT_TRUE(trace_has("rec.start audio=true format=gif enc=(3000x1000)"));
  ASSERT_TRUE(frames_at_least(1));
  stop_recording();
  ASSERT_TRUE(wait_idle());
  seen->with([](Seen& s) {
    const auto& e = s.entries.back();
    EXPECT_EQ(e.meta.media_type, "gif");
    // Filed with the GIF's own size (a quarter of the area's), the thumbnail with the frame's.
    EXPECT_EQ(e.meta.width, 750u);
    EXPECT_EQ(e.meta.height, 250u);
    ASSERT_TRUE(e.thumb);
    EXPECT_EQ(e.thumb->width, 3000u);
    EXPECT_EQ(e.thumb->height, 1000u);
  });
  // Half of a 500 x 350 area is 250 x 174: the sides are even.
  frame->select_region({0, 0, 500, 350});
  r = start("gif", false, "medium");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(frames_at_least(1));
  stop_recording();
  ASSERT_TRUE(wait_idle());
  seen->with([](Seen& s) {
    EXPECT_EQ(s.entries.back().meta.width, 250u);
    EXPECT_EQ(s.entries.back().meta.height, 174u);
  });
}

TEST_F(RecordingCore, SoundReachesTheEncoderAndItsAbsenceOnlyWarns) {
  frame->select_region({0, 0, 64, 48});
  auto r = start("mp4", true);  // no device
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(traced("audio.init FAIL: no default output device (스피커 없음)"));
  ASSERT_TRUE(frames_at_least(1));
  stop_recording();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), RecordingStatus::Saved);
  EXPECT_TRUE(seen->with([](Seen& s) { return s.entries.back().meta.has_audio == true; }));

  audio_device = platform::AudioDevice{"Null Output", 2, 44100, platform::SampleFormat::I16, "s16le"};
  r = start("mp4", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(traced("audio.resample 44100->48000"));
  EXPECT_TRUE(lv::test::eventually([&] { return script->audio_pushes >= 3; })) << script->audio_pushes.load();
  stop_recording();
  ASSERT_TRUE(wait_idle());
  // The audio thread ends within about 100 ms of the halt.
  lv::test::eventually([&] { return trace_has("audio.stream dropped (halt)"); });
  EXPECT_TRUE(traced("audio.stream playing"));
  EXPECT_TRUE(traced("audio.stream dropped (halt)"));
  EXPECT_TRUE(trace_has(" audio.cb#0 i16 in_len=960 "));
  EXPECT_TRUE(trace_has(" enc.audio#0 sample_count="));
}

TEST_F(RecordingCore, EncoderThatCannotStartStartsNothingMore) {
  script->init_fails = true;
  frame->select_region({0, 0, 64, 48});
  auto r = start("mp4", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kMp4StartFailure);
  EXPECT_TRUE(opened.empty());  // no capture started
  EXPECT_EQ(status(), RecordingStatus::Failed);
  EXPECT_EQ(get_recording_status().value(), "failed");
  EXPECT_TRUE(traced("enc.init FAIL (E_ENCODE_001): init failed: no codec"));
  seen->with([&](Seen& s) {
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].first, "recording-failed");
    EXPECT_NE(s.events[0].second.find("\"stage\":\"init\""), std::string::npos);
    EXPECT_NE(s.events[0].second.find(kMp4StartFailure), std::string::npos);
    EXPECT_EQ(s.failed_previews, std::vector<std::string>{std::string("init|") + kMp4StartFailure});
    EXPECT_TRUE(s.entries.empty());
  });
  EXPECT_TRUE(fs::is_empty(archive_ / "video"));
  // A new start is accepted after the failure.
  script->init_fails = false;
  auto again = start("gif", false);
  ASSERT_TRUE(again.ok()) << again.error();
  stop_recording();
  EXPECT_TRUE(wait_idle());
}

// The frame, as it is laid out at each moment the capture opens its source.
class LayoutLog : public BasicRecordingFrame {
 public:
  explicit LayoutLog(std::vector<std::string>& opened) : opened_(opened) {}
  void lay_out_for_recording(bool r) override {
    // The start calls this on its own thread before the capture thread exists, and after it
    // has joined or answered: the vector is not written meanwhile.
    log.push_back(std::string(r ? "recording layout" : "layout back") + " after " + std::to_string(opened_.size()) + " opened");
  }
  void set_recording(bool r) override {
    log.push_back(std::string("recording ") + (r ? "on" : "off"));
    BasicRecordingFrame::set_recording(r);
  }
  std::vector<std::string> log;

 private:
  std::vector<std::string>& opened_;
};

TEST_F(RecordingCore, TheRecordingLayoutStandsBeforeTheCaptureAndGoesBackWhenItCannotStart) {
  auto laid = std::make_shared<LayoutLog>(opened);
  recording_ports().frame.set(laid);
  laid->select_region({10, 10, 200, 100});
  ASSERT_TRUE(start("mp4", false).ok());
  EXPECT_EQ(laid->log, (std::vector<std::string>{"recording layout after 0 opened", "recording on"}));
  // A stop before the first frame leaves no file, and this test counts the one kept.
  ASSERT_TRUE(frames_at_least(1));
  stop_recording();
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(status(), RecordingStatus::Saved);
  laid->log.clear();
  opened.clear();
  script->finalized = false;
  source_error = "MIT-SHM not available";
  ASSERT_FALSE(start("mp4", false).ok());
  EXPECT_EQ(laid->log, (std::vector<std::string>{"recording layout after 0 opened", "layout back after 1 opened"}));
  recording_ports().frame.set(frame);
  // The encoder thread of the start that failed ends on its own: its last step removes its
  // empty file, so only the first recording's stays.
  EXPECT_TRUE(lv::test::eventually([&] {
    auto files = std::distance(fs::directory_iterator(archive_ / "video"), fs::directory_iterator());
    return script->finalized && files == 1;
  }));
}

TEST_F(RecordingCore, CaptureThatCannotStartLeavesNoFileAndNoRow) {
  source_error = "XComposite not available";
  windows[42] = PixelBox{10, 10, 200, 100};
  frame->show_fixed({10, 10, 200, 100}, 42);
  auto r = start("mp4", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "start_frame_capture(window): XComposite not available");
  EXPECT_EQ(opened, std::vector<std::string>{"window 42"});
  EXPECT_EQ(status(), RecordingStatus::Idle);
  // The encoder thread closes its file without frames on its own: no row, no file.
  // Its last step removes the file: once that is gone the thread has ended.
  EXPECT_TRUE(lv::test::eventually([&] { return script->finalized && fs::is_empty(archive_ / "video"); }));
  EXPECT_TRUE(seen->with([](Seen& s) { return s.entries.empty(); }));
}

TEST_F(RecordingCore, WindowRecordingIsTheWholeWindowAndItsLossInterrupts) {
  windows[42] = PixelBox{100, 50, 321, 201};
  frame->show_fixed({0, 0, 5, 5}, 42);  // the frame's own rectangle does not matter
  recording_ports().hooks.window_source = [](std::int64_t id) {
    return std::pair<std::optional<std::string>, std::optional<std::string>>(id == 42 ? "mousepad" : "?", "notes.txt");
  };
  source->width = 321;
  source->height = 201;
  auto r = start("mp4", false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(trace_has("enc=(322x202)"));
  ASSERT_TRUE(frames_at_least(2));
  source->closed = true;
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), RecordingStatus::Saved);
  seen->with([&](Seen& s) {
    ASSERT_GE(s.events.size(), 2u);
    EXPECT_EQ(s.events[0], (std::pair<std::string, std::string>{"recording-interrupted", "null"}));
    EXPECT_EQ(s.events.back().first, "recording-saved");
    ASSERT_EQ(s.entries.size(), 1u);
    // Filed as the window it is, with its application.
    EXPECT_EQ(s.entries[0].meta.capture_kind, "window");
    EXPECT_EQ(s.entries[0].meta.source_app, "mousepad");
    EXPECT_EQ(s.entries[0].meta.source_title, "notes.txt");
  });
}

TEST_F(RecordingCore, CaptureThatFailsWhileRecordingInterruptsToo) {
  frame->select_region({0, 0, 64, 48});
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(frames_at_least(1));
  source->failed = true;
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), RecordingStatus::Saved);
  EXPECT_EQ(seen->with([](Seen& s) { return s.events.front().first; }), "recording-interrupted");
}

TEST_F(RecordingCore, StopFromTwoThreadsFinishesOnce) {
  frame->select_region({0, 0, 64, 48});
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(frames_at_least(1));
  std::thread a([] { stop_inner(); }), b([] { stop_inner(); });
  a.join();
  b.join();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(seen->with([](Seen& s) { return s.saved_previews.size(); }), 1u);
  EXPECT_EQ(seen->with([](Seen& s) { return s.entries.size(); }), 1u);
}

TEST_F(RecordingCore, AutoStopTimerOfAnotherRecordingIsStale) {
  frame->select_region({0, 0, 64, 48});
  ASSERT_TRUE(start("gif", false).ok());
  const Instant current = *recording_state().started_at.get();
  auto_stop_fire(current - 1s, 20000);
  EXPECT_TRUE(traced("rec.auto_stop stale timer skipped (started_at mismatch)"));
  EXPECT_EQ(status(), RecordingStatus::Recording);
  ASSERT_TRUE(frames_at_least(1));
  auto_stop_fire(current, 20000);
  EXPECT_TRUE(traced("rec.auto_stop max_duration_ms=20000 reached"));
  EXPECT_NE(status(), RecordingStatus::Recording);
  ASSERT_TRUE(wait_idle());
  // After the stop the timer ends silently.
  const auto before = trace();
  auto_stop_fire(current, 20000);
  EXPECT_EQ(trace(), before);
}

// ---- encoder thread on its own ------------------------------------------------------------

class EncoderThread : public RecordingCore {
 protected:
  struct Run {
    VideoChannel::Sender video;
    AudioChannel::Sender audio;
    std::thread thread;
    std::shared_ptr<std::atomic<std::uint64_t>> frames = std::make_shared<std::atomic<std::uint64_t>>(0);
    Flag halt = std::make_shared<std::atomic<bool>>(false);
  };
  fs::path out = home.root() / "out.mp4";
  std::unique_ptr<Run> run(bool gif = false) {
    auto r = std::make_unique<Run>();
    auto [vt, vr] = VideoChannel::make(kVideoChannelCapacity);
    auto [at, ar] = AudioChannel::make(kAudioChannelCapacity);
    r->video = std::move(vt);
    r->audio = std::move(at);
    EncoderConfig cfg;
    cfg.output_path = out;
    cfg.width = 4;
    cfg.height = 2;
    // clang-format off
    EncoderJob job{std::move(ar), std::move(vr), cfg, "cannot start", r->halt, r->frames,
                   std::make_shared<std::atomic<std::uint64_t>>(123'456), 1000, gif, {}, {}};
    // clang-format on
    r->thread = std::thread([job = std::move(job)]() mutable { run_encoder_thread(std::move(job)); });
    return r;
  }
};

TEST_F(EncoderThread, HaltWithoutFramesEndsAfterTheWaitAndFilesNothing) {
  auto r = run();
  const auto t0 = std::chrono::steady_clock::now();
  r->halt->store(true);
  r->thread.join();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  EXPECT_TRUE(traced("enc.halt 수신 — 받은 프레임까지 finalize"));
  EXPECT_TRUE(traced("enc.finalize calling: video=0 audio=0"));
  EXPECT_EQ(script->end_time.load(), 123'456u);
  // A finished file without an accepted frame is removed, and no row names it.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(seen->with([](Seen& s) { return s.entries.empty(); }));
}

TEST_F(EncoderThread, ClosedChannelsEndWithoutTheHaltLine) {
  auto r = run();
  r->video.send(VideoFrame{std::vector<std::uint8_t>(32, 1), 10});
  r->video.reset();
  r->audio.reset();
  r->thread.join();
  EXPECT_FALSE(trace_has("enc.halt"));
  EXPECT_TRUE(traced("enc.finalize calling: video=1 audio=0"));
  EXPECT_TRUE(trace_has("enc.finalize OK (mp4 produced, size=4 bytes): " + out.string()));
  seen->with([&](Seen& s) {
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].meta.duration_ms, 123u);
    ASSERT_TRUE(s.entries[0].thumb);
    EXPECT_EQ(s.entries[0].thumb->pixels, std::vector<std::uint8_t>(32, 1));
  });
}

TEST_F(EncoderThread, AudioTracesAtPowersOfTwoAndFailedPushesCountNoFrame) {
  script->audio_push_fails = true;
  script->video_push_fails = true;
  auto r = run();
  for (int i = 0; i < 6; ++i) r->audio.send(AudioChunk{{1, 2}, std::uint64_t(i)});
  for (int i = 0; i < 3; ++i) r->video.send(VideoFrame{std::vector<std::uint8_t>(32, 0), std::uint64_t(i)});
  r->video.reset();
  r->audio.reset();
  r->thread.join();
  const std::string t = trace();
  for (int n : {0, 1, 2, 4}) EXPECT_NE(t.find(" enc.audio#" + std::to_string(n) + " sample_count=2 "), std::string::npos) << n;
  for (int n : {3, 5}) EXPECT_EQ(t.find(" enc.audio#" + std::to_string(n) + " "), std::string::npos) << n;
  EXPECT_EQ(t.find(" enc.audio err#0:"), std::string::npos);
  EXPECT_NE(t.find(" enc.audio err#1: encode failed: bad chunk\n"), std::string::npos);
  EXPECT_NE(t.find(" enc.audio err#4: "), std::string::npos);
  EXPECT_EQ(t.find(" enc.video err#0:"), std::string::npos);
  EXPECT_NE(t.find(" enc.video err#1: encode failed: bad frame\n"), std::string::npos);
  EXPECT_NE(t.find(" enc.video err#2: "), std::string::npos);
  EXPECT_EQ(r->frames->load(), 0u);
  EXPECT_FALSE(fs::exists(out));  // nothing accepted: no file, no row
}

TEST_F(EncoderThread, FinalizeFailureIsReported) {
  script->finalize_fails = true;
  auto r = run(true);
  r->video.send(VideoFrame{std::vector<std::uint8_t>(32, 0), 1});
  r->video.reset();
  r->audio.reset();
  r->thread.join();
  EXPECT_TRUE(traced("enc.finalize FAIL: finalize failed: no frames captured"));
  EXPECT_EQ(status(), RecordingStatus::Failed);
  EXPECT_FALSE(fs::exists(out));
  seen->with([&](Seen& s) {
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].second, "{\"stage\":\"finalize\",\"error\":\"finalize failed: no frames captured\",\"file_path\":\"" +
                                      out.string() + "\"}");
    EXPECT_EQ(s.failed_previews, std::vector<std::string>{"finalize|finalize failed: no frames captured"});
    EXPECT_TRUE(s.entries.empty());
  });
}

// ---- the finish ---------------------------------------------------------------------------

TEST_F(RecordingCore, FinishBranches) {
  auto& st = recording_state();
  const fs::path file = home.root() / "Clip.GIF";
  // The encoder failed: only the trace line.
  st.status.set(RecordingStatus::Failed);
  finish_recording(file.string(), std::nullopt);
  EXPECT_TRUE(traced("rec.encoder failed (no preview save event): " + file.string()));
  EXPECT_TRUE(seen->with([](Seen& s) { return s.events.empty() && s.failed_previews.empty(); }));
  // No accepted frame: removed, too short.
  write_file(file, "x");
  st.status.set(RecordingStatus::Finalizing);
  st.started_at.set(std::chrono::steady_clock::now());
  st.video_frames->store(0);
  finish_recording(file.string(), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(traced("rec.invalid: video_frames=0 (<1) → deleted: " + file.string()));
  EXPECT_EQ(status(), RecordingStatus::Failed);
  EXPECT_FALSE(st.started_at.get());
  EXPECT_EQ(seen->with([](Seen& s) { return s.failed_previews; }),
            std::vector<std::string>{std::string(kTooShortStage) + "|" + kTooShortText});
  // A missing file: an empty path in the event, and the status does not stay Finalizing.
  st.status.set(RecordingStatus::Finalizing);
  st.video_frames->store(5);
  finish_recording(file.string(), std::nullopt);
  EXPECT_TRUE(traced("rec.saved guard: encoder OK but file missing/empty (preview skip): " + file.string()));
  EXPECT_EQ(status(), RecordingStatus::Failed);
  EXPECT_EQ(seen->with([](Seen& s) { return s.events.back().second; }), "{\"file_path\":\"\"}");
  // Saved, copied (or not), previewed with its kind from the extension in any case.
  write_file(file, "GIF89a");
  clipboard_error = "OpenClipboard: no display";
  st.status.set(RecordingStatus::Finalizing);
  finish_recording(file.string(), std::nullopt);
  EXPECT_EQ(status(), RecordingStatus::Saved);
  EXPECT_TRUE(traced("rec.clipboard inject FAIL: OpenClipboard: no display"));
  EXPECT_EQ(seen->with([](Seen& s) { return s.saved_previews; }),
            std::vector<std::string>{file.string() + "|not copied|gif"});
  EXPECT_EQ(seen->with([](Seen& s) { return s.preview_notes; }), std::vector<RecordingNotes>{RecordingNotes{}});
  EXPECT_FALSE(traced("rec.frames_dropped"));
  // What the recording lost on the way reaches its preview and the trace.
  clipboard_error.reset();
  st.status.set(RecordingStatus::Finalizing);
  st.frames_dropped->store(186);
  st.frames_due->store(300);
  st.audio_lost->store(true);
  finish_recording(file.string(), std::nullopt);
  EXPECT_EQ(seen->with([](Seen& s) { return s.preview_notes.back(); }), (RecordingNotes{186, true}));
  EXPECT_TRUE(traced("rec.frames_dropped 186 of 300 due at the GIF's rate had no picture in time")) << trace();
  EXPECT_TRUE(traced("rec.saved with sound lost mid-recording (silent from there)"));
  EXPECT_EQ(preview_notes_query(RecordingNotes{186, true}), "&dropped=186&sound=lost");
  EXPECT_EQ(preview_notes_query(RecordingNotes{0, true}), "&sound=lost");
  EXPECT_EQ(preview_notes_query(RecordingNotes{}), "");
}

// ---- the frame handler ------------------------------------------------------------------

TEST(FrameHandler, CropsFitsPadsScalesAndDrops) {
  struct Case {
    std::string name;
    std::uint32_t fw, fh, x, y, w, h, ew, eh;
    bool frame_sent;
  } cases[] = {
      {"exact", 64, 48, 4, 2, 20, 10, 20, 10, true},
      {"clipped right/bottom, padded", 64, 48, 50, 40, 20, 20, 20, 20, true},
      {"odd window padded", 31, 21, 0, 0, 31, 21, 32, 22, true},
      {"downscaled", 64, 48, 0, 0, 64, 48, 32, 24, true},
      {"outside", 64, 48, 70, 0, 10, 10, 10, 10, false},
  };
  for (const auto& c : cases) {
    auto ctl = std::make_shared<FakeSource::Control>();
    ctl->width = c.fw;
    ctl->height = c.fh;
    FakeSource src(ctl);
    auto [tx, rx] = VideoChannel::make(kVideoChannelCapacity);
    FrameCaptureHandler h({std::move(tx), c.x, c.y, c.w, c.h, c.ew, c.eh, std::chrono::steady_clock::now(), nullptr, nullptr});
    EXPECT_EQ(h.handle_tick(src).kind, platform::SourcePoll::Kind::Ready) << c.name;
    auto f = rx.try_recv();
    ASSERT_EQ(bool(f), c.frame_sent) << c.name;
    EXPECT_EQ(h.frames_counted(), c.frame_sent ? 1u : 0u) << c.name;
    if (!f) continue;
    ASSERT_EQ(f->pixels.size(), std::size_t(c.ew) * c.eh * 4) << c.name;
    auto at = [&](std::uint32_t i, std::uint32_t j) { return &f->pixels[(std::size_t(j) * c.ew + i) * 4]; };
    if (c.name == "exact") {
      EXPECT_EQ(at(0, 0)[0], 4);  // B = source x
      EXPECT_EQ(at(0, 0)[1], 2);  // G = source y
      EXPECT_EQ(at(19, 9)[0], 23);
    } else if (c.name == "clipped right/bottom, padded") {
      EXPECT_EQ(at(13, 7)[0], 63);
      EXPECT_EQ(at(14, 0)[3], 0);  // past the frame edge: transparent black
      EXPECT_EQ(at(0, 8)[3], 0);
    } else if (c.name == "odd window padded") {
      EXPECT_EQ(at(30, 20)[2], 7);
      EXPECT_EQ(at(31, 0)[3], 0);
      EXPECT_EQ(at(0, 21)[3], 0);
    } else if (c.name == "downscaled") {
      EXPECT_EQ(at(16, 12)[2], 7);
      EXPECT_NEAR(at(16, 12)[0], 32, 2);
    }
  }
  // A full channel drops and counts; a dropped frame's buffer goes back to the pool, and
  // the pool's buffers are used again.
  auto ctl = std::make_shared<FakeSource::Control>();
  FakeSource src(ctl);
  auto [tx, rx] = VideoChannel::make(2);
  auto pool = std::make_shared<FramePool>(4);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  FrameCaptureHandler h({std::move(tx), 0, 0, 8, 8, 8, 8, std::chrono::steady_clock::now(), pool, dropped});
  for (int i = 0; i < 5; ++i) h.handle_tick(src);
  EXPECT_EQ(h.frames_counted(), 5u);
  EXPECT_EQ(h.frames_dropped(), 3u);
  // Late ticks count as dropped too, and the recording's count follows both.
  h.note_missed_ticks(4);
  EXPECT_EQ(h.frames_dropped(), 7u);
  EXPECT_EQ(dropped->load(), 7u);
  auto a = rx.try_recv(), b = rx.try_recv();
  ASSERT_TRUE(a && b);
  EXPECT_LE(a->timestamp_us, b->timestamp_us);
  const std::uint8_t* spent = a->pixels.data();
  pool->give(std::move(a->pixels));
  h.handle_tick(src);
  auto c = rx.try_recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pixels.size(), 8u * 8 * 4);
  EXPECT_EQ(c->pixels.data(), spent);  // no new mapping for the next frame
}

// What a recording is told it lost: for an MP4 every capture tick without a frame from its first
// picture on; for a GIF, which keeps only the frames due at its own rate, the due frames that
// no picture came for.
TEST(FrameHandler, TheDroppedCountIsOfTheFramesTheFileWanted) {
  constexpr std::uint64_t kTick = 33'333;
  struct Case {
    const char* what;
    std::uint64_t gif_interval_us;  // 0: an MP4
    const char* ticks;              // per tick: 's' a frame sent, 'l' late (no picture)
    std::uint64_t dropped;
  } cases[] = {
      {"15 fps GIF, every other tick late", 66'666, "slslslslslslslslslsl", 0},
      {"15 fps GIF, every tick on time", 66'666, "ssssssssssssssssssss", 0},
      {"15 fps GIF, three ticks of four late", 66'666, "slllslllslllslllsl", 4},
      {"15 fps GIF, one long stall", 66'666, "sssslllllllllss", 4},
      {"24 fps GIF, every other tick late", 41'666, "slslslslslslsl", 3},
      {"10 fps GIF, two ticks of three late", 100'000, "sllsllsllsll", 0},
      {"MP4, every other tick late", 0, "slslslslslslslslslsl", 10},
      {"MP4, every tick on time", 0, "ssssssssssssssssssss", 0},
      {"MP4, one long stall", 0, "sssslllllllllss", 9},
      {"MP4, late before its first picture", 0, "lllsslsls", 2},
  };
  for (const auto& c : cases) {
    auto ctl = std::make_shared<FakeSource::Control>();
    FakeSource src(ctl);
    auto [tx, rx] = VideoChannel::make(64);
    const Instant start = std::chrono::steady_clock::now();
    auto now = std::make_shared<Instant>(start);
    auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto due = std::make_shared<std::atomic<std::uint64_t>>(0);
    FrameHandlerParams p{std::move(tx), 0, 0, 8, 8, 8, 8, start, nullptr, dropped};
    p.gif_interval_us = c.gif_interval_us;
    p.due = due;
    p.clock = [now] { return *now; };
    FrameCaptureHandler h(std::move(p));
    std::uint64_t k = 0;
    for (const char* t = c.ticks; *t; ++t, ++k) {
      *now = start + std::chrono::microseconds(k * kTick);
      if (*t == 's')
        h.handle_tick(src);
      else
        h.note_missed_ticks(1);
      while (rx.try_recv()) {
      }
    }
    EXPECT_EQ(h.frames_dropped(), c.dropped) << c.what;
    EXPECT_EQ(dropped->load(), c.dropped) << c.what;
    if (!c.gif_interval_us) {
      // Every tick from the first picture on is a place of the video.
      EXPECT_EQ(due->load(), std::strlen(c.ticks) - std::strspn(c.ticks, "l")) << c.what;
    }
  }
}

// A stop that comes while a slow copy runs ends the loop with that copy: the ticks that pass
// after the stop are no places of the video, so none of them counts as missing.
TEST(FrameHandler, TicksAfterAStopDuringACopyAreNotCountedAsMissing) {
  auto ctl = std::make_shared<FakeSource::Control>();
  Flag halt = std::make_shared<std::atomic<bool>>(false);
  ctl->on_grab = [&] {
    halt->store(true);
    std::this_thread::sleep_for(kTickInterval * 6);  // the copy runs past several ticks
  };
  FakeSource src(ctl);
  auto [tx, rx] = VideoChannel::make(4);
  auto dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  FrameCaptureHandler h({std::move(tx), 0, 0, 8, 8, 8, 8, std::chrono::steady_clock::now(), nullptr, dropped});
  ASSERT_TRUE(run_capture_loop(src, h, halt));
  EXPECT_EQ(h.frames_counted(), 1u);
  EXPECT_EQ(h.frames_dropped(), 0u);
  EXPECT_EQ(dropped->load(), 0u);
}

TEST_F(RecordingCore, NegativeRegionOriginStartsAtZero) {
  // A region whose top-left lies above and left of the monitor's corner.
  auto [tx, rx] = VideoChannel::make(kVideoChannelCapacity);
  auto halt = start_frame_capture({false, 0}, {-5, -3, 16, 8}, 16, 8, std::move(tx), std::make_shared<StartClock>());
  ASSERT_TRUE(halt.ok()) << halt.error();
  std::optional<VideoFrame> f;
  lv::test::eventually([&] { return (f = rx.try_recv()).has_value(); });
  (*halt)->store(true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pixels[0], 0);  // B = source x 0
  EXPECT_EQ(f->pixels[1], 0);
  EXPECT_EQ(f->pixels[15 * 4], 15);
  auto bad = start_frame_capture({false, 1}, {0, 0, 8, 8}, 8, 8, {}, std::make_shared<StartClock>());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "monitor 2 (idx=1): not in the list of 1 monitors");
}

// ---- system audio ----------------------------------------------------------------------

TEST(SystemAudio, ConversionToStereo) {
  const std::int16_t mono[] = {1, -2, 3};
  EXPECT_EQ(to_stereo_i16(mono, 3, 1), (std::vector<std::int16_t>{1, 1, -2, -2, 3, 3}));
  const std::int16_t six[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(to_stereo_i16(six, 13, 6), (std::vector<std::int16_t>{1, 2, 7, 8}));
  const float f[] = {1.5f, -1.5f, 0.5f, NAN, 1.0f, -1.0f};
  EXPECT_EQ(to_stereo_i16(f, 6, 2), (std::vector<std::int16_t>{32767, -32767, 16383, 0, 32767, -32767}));
}

TEST(SystemAudio, ResamplingPrimesAndSteps) {
  LinearResampler r(44100, 48000);
  EXPECT_DOUBLE_EQ(r.step, 0.91875);
  std::vector<std::int16_t> in;
  for (int i = 0; i < 1000; ++i) {
    in.push_back(std::int16_t(i * 10));
    in.push_back(std::int16_t(-i * 10));
  }
  auto out = r.resample(in);
  EXPECT_TRUE(r.primed);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], 0);  // the first output frame is the first input frame
  EXPECT_EQ(out[1], 0);
  EXPECT_NEAR(double(out.size()) / 2, 1088, 2);
  // Interpolation goes on across calls.
  auto more = r.resample({10000, -10000});
  EXPECT_FALSE(more.empty());
  EXPECT_TRUE(LinearResampler(48000, 48000).resample({}).empty());
  // Halves round away from zero, and the clamp holds.
  LinearResampler two(1, 2);
  auto h = two.resample({0, 0, 3, -3});
  EXPECT_EQ(h, (std::vector<std::int16_t>{0, 0, 2, -2}));
}

// 10 ms of stereo sound at 48 kHz (480 frames) whose frame n holds n in both channels, so
// that the first sample of what is kept tells how many frames were left out.
std::vector<std::int16_t> ten_ms_ramp() {
  std::vector<std::int16_t> v(960);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::int16_t(i / 2);
  return v;
}

// A data callback's state sending on `tx`, its start told by `clock`.
AudioCallbackState callback_state(AudioChannel::Sender tx, std::shared_ptr<StartClock> clock) {
  AudioCallbackState st;
  st.audio_sender = std::move(tx);
  st.start = std::move(clock);
  st.callback_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  return st;
}

TEST(SystemAudio, CallbackCountsSendsAndTraces) {
  TempHome home;
  auto [tx, rx] = AudioChannel::make(2);
  auto clock = std::make_shared<StartClock>();
  AudioCallbackState st = callback_state(std::move(tx), clock);
  st.channels = 2;
  const std::int16_t buf[] = {1, 2, 3, 4};
  const Instant t0 = std::chrono::steady_clock::now();
  on_audio_input(st, buf, 4, t0 - std::chrono::milliseconds(10));  // played before the start: not counted
  EXPECT_EQ(st.callback_count->load(), 0u);
  clock->set(t0);
  on_audio_input(st, buf, 0, t0);  // converts to nothing: not counted
  EXPECT_EQ(st.callback_count->load(), 0u);
  for (int i = 0; i < 5; ++i) on_audio_input(st, buf, 4, t0);
  EXPECT_EQ(st.callback_count->load(), 5u);
  flush_trace();
  std::ifstream f(home.root() / ".config/Lumivane" / kTraceFile);
  std::string t(std::istreambuf_iterator<char>(f), {});
  EXPECT_NE(t.find(" audio.cb#0 i16 in_len=4 out_samples=4 pts_us="), std::string::npos);
  EXPECT_EQ(t.find(" audio.cb#3 i16"), std::string::npos);
  EXPECT_EQ(t.find(" audio.cb#3 channel FULL"), std::string::npos);  // 3 is no power of two
  EXPECT_NE(t.find(" audio.cb#2 channel FULL — dropped"), std::string::npos);
  EXPECT_NE(t.find(" audio.cb#4 channel FULL — dropped"), std::string::npos);
  auto c = rx.try_recv();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->samples, (std::vector<std::int16_t>{1, 2, 3, 4}));
}

TEST(SystemAudio, ChunksAreStampedWhenTheyWerePlayedAndTheSoundBeforeTheStartIsLeftOut) {
  TempHome home;
  auto [tx, rx] = AudioChannel::make(8);
  auto clock = std::make_shared<StartClock>();
  AudioCallbackState st = callback_state(std::move(tx), clock);
  const Instant t0 = std::chrono::steady_clock::now();
  clock->set(t0);
  const std::vector<std::int16_t> ten_ms = ten_ms_ramp();
  struct Case {
    std::chrono::microseconds at;  // first sample against the start
    std::uint64_t pts_us;
    std::size_t frames;
    std::int16_t first;
  };
  for (const Case& c : {Case{std::chrono::microseconds(-2500), 0, 360, 120},  // 2.5 ms early: 120 frames go
                        Case{std::chrono::microseconds(0), 0, 480, 0},
                        Case{std::chrono::microseconds(40'000), 40'000, 480, 0}}) {
    on_audio_input(st, ten_ms.data(), ten_ms.size(), t0 + c.at);
    auto got = rx.try_recv();
    ASSERT_TRUE(got) << c.at.count();
    EXPECT_EQ(got->pts_us, c.pts_us) << c.at.count();
    EXPECT_EQ(got->samples.size(), c.frames * 2) << c.at.count();
    EXPECT_EQ(got->samples.front(), c.first) << c.at.count();
  }
  // Wholly before the start: nothing.
  on_audio_input(st, ten_ms.data(), ten_ms.size(), t0 - std::chrono::milliseconds(20));
  EXPECT_FALSE(rx.try_recv());
}

// A sink's monitor hands its sound over ahead of playing it: buffers that came before the
// start instant was known but are played after it are the recording's first moments, sent in
// order once the start is known, less what was played before it; buffers played long before
// are not kept.
TEST(SystemAudio, SoundHandedOverBeforeTheStartButPlayedAfterItIsKept) {
  TempHome home;
  auto [tx, rx] = AudioChannel::make(16);
  auto clock = std::make_shared<StartClock>();
  AudioCallbackState st = callback_state(std::move(tx), clock);
  const Instant now = std::chrono::steady_clock::now();
  const Instant start = now + std::chrono::milliseconds(5);
  const std::vector<std::int16_t> ten_ms = ten_ms_ramp();
  using std::chrono::milliseconds;
  on_audio_input(st, ten_ms.data(), ten_ms.size(), now - std::chrono::seconds(3));  // long played: not kept
  on_audio_input(st, ten_ms.data(), ten_ms.size(), start - milliseconds(10));        // wholly before the start
  on_audio_input(st, ten_ms.data(), ten_ms.size(), start - milliseconds(5));         // half before
  on_audio_input(st, ten_ms.data(), ten_ms.size(), start + milliseconds(5));
  on_audio_input(st, ten_ms.data(), ten_ms.size(), start + milliseconds(15));
  EXPECT_FALSE(rx.try_recv()) << "sent before the start was known";
  EXPECT_EQ(st.callback_count->load(), 0u);
  clock->set(start);
  on_audio_input(st, ten_ms.data(), ten_ms.size(), start + milliseconds(25));
  struct Want {
    std::uint64_t pts_us;
    std::size_t frames;
    std::int16_t first;
  };
  for (const Want& w : {Want{0, 240, 240}, Want{5'000, 480, 0}, Want{15'000, 480, 0}, Want{25'000, 480, 0}}) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got) << w.pts_us;
    EXPECT_EQ(got->pts_us, w.pts_us);
    EXPECT_EQ(got->samples.size(), w.frames * 2) << w.pts_us;
    EXPECT_EQ(got->samples.front(), w.first) << w.pts_us;
  }
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(st.callback_count->load(), 4u);
  EXPECT_TRUE(st.early.empty());
}

// The recording does not wait for the sound: a stream whose first buffers misplace
// themselves (a sound server that has just started) has them held until its clock has
// settled, and they then go placed by the settled clock, each at its sample count from the
// true first sample; the sound that came before the start is left out as ever.
TEST(SystemAudio, BuffersWaitForTheSettledClockAndGoPlacedByIt) {
  TempHome home;
  using std::chrono::microseconds;
  auto [tx, rx] = AudioChannel::make(64);
  auto clock = std::make_shared<StartClock>();
  AudioCallbackState st = callback_state(std::move(tx), clock);
  st.clock.emplace(48000);
  const Instant origin = std::chrono::steady_clock::now();
  const Instant start = origin + microseconds(15'000);  // within the second buffer
  clock->set(start);
  const std::vector<std::int16_t> ten_ms = ten_ms_ramp();
  int n = 0;
  for (; n < 30; ++n) {
    const Instant truth = origin + microseconds(10'000 * n);
    const microseconds off = n < 6 ? microseconds(-40'000) : (n < 9 ? microseconds(-20'000) : microseconds(0));
    on_audio_input(st, ten_ms.data(), ten_ms.size(), truth + off);
    if (n < 17) {
      EXPECT_FALSE(rx.try_recv()) << "sent at buffer " << n << " before the clock settled";
    }
  }
  // From the settling buffer on, everything after the start has gone, in order.
  std::vector<std::uint64_t> pts;
  std::vector<std::int16_t> first;
  while (auto c = rx.try_recv()) {
    pts.push_back(c->pts_us);
    first.push_back(c->samples.front());
  }
  ASSERT_EQ(pts.size(), 29u);  // the first buffer was played wholly before the start
  EXPECT_EQ(pts[0], 0u);
  EXPECT_EQ(first[0], 240) << "the half of the second buffer played before the start is left out";
  for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i], 5'000 + 10'000 * (i - 1)) << i;
  EXPECT_TRUE(st.early.empty());
}

// A stream whose first buffers misplace themselves by tens of milliseconds (the sound
// server's timing before the stream ran), then say it right give or take a millisecond: the
// clock settles only once the recent buffers agree, and then places every buffer at its
// sample count from the true first sample, whatever one buffer says.
TEST(SystemAudio, TheSampleClockPlacesBuffersByTheirSampleCountOnceTheRecentOnesAgree) {
  using std::chrono::microseconds;
  const Instant origin = std::chrono::steady_clock::now();
  SampleClock clock(48000);
  const std::uint64_t frames = 480;  // 10 ms
  struct Said {
    int buffers;
    microseconds off;  // what the buffers say against the truth
  };
  int n = 0;
  bool settled_early = false;
  Instant last{};
  for (const Said& s : {Said{6, microseconds(-40'000)}, Said{3, microseconds(-20'000)}, Said{30, microseconds(0)},
                        Said{1, microseconds(2'000)}, Said{1, microseconds(-1'500)}, Said{1, microseconds(30'000)},
                        Said{1, microseconds(0)}}) {
    for (int i = 0; i < s.buffers; ++i, ++n) {
      const Instant truth = origin + microseconds(10'000 * n);
      last = clock.place(truth + s.off, frames);
      // Nine buffers in a row agree from the 18th on; most of the nine from the 14th on.
      if (n < 17) settled_early = settled_early || clock.settled();
      if (n == 17) {
        EXPECT_TRUE(clock.settled());
      }
      if (n >= 13) {
        EXPECT_EQ(last, truth) << n;
        EXPECT_EQ(clock.first_sample(), origin) << n;
      }
    }
  }
  EXPECT_FALSE(settled_early) << "settled while the buffers still disagreed";
  EXPECT_EQ(n, 43);
}

// ---- trace log and commands ----------------------------------------------------------------

TEST(TraceLog, LinesAreTimeSpaceTextAndAppended) {
  TempHome home;
  EXPECT_EQ(trace_line(-5, "x"), "0 x\n");
  EXPECT_EQ(trace_line(1234, ""), "1234 \n");
  append_trace_line("first");
  append_trace_line("second");
  ASSERT_TRUE(flush_trace());
  std::ifstream f(home.root() / ".config/Lumivane" / kTraceFile);
  std::string a, b;
  std::getline(f, a);
  std::getline(f, b);
  EXPECT_EQ(a.substr(a.find(' ')), " first");
  EXPECT_EQ(b.substr(b.find(' ')), " second");
  EXPECT_GT(std::stoll(a.substr(0, a.find(' '))), 1'600'000'000'000LL);
}

TEST(TraceLog, ALongTextIsCutAtACharacterAndSaysHowMuchWasCut) {
  const std::string ascii(kMaxTraceText + 10, 'a');
  EXPECT_EQ(trace_line(7, ascii), "7 " + std::string(kMaxTraceText, 'a') + "… (10 bytes cut)\n");
  // "가" is three bytes: the one that would be split goes whole into the cut part.
  std::string korean(kMaxTraceText - 1, 'b');
  korean += "가가";
  EXPECT_EQ(trace_line(7, korean), "7 " + std::string(kMaxTraceText - 1, 'b') + "… (6 bytes cut)\n");
  const std::string exact(kMaxTraceText, 'c');
  EXPECT_EQ(trace_line(7, exact), "7 " + exact + "\n");
}

// The file never passes its limit: the full one becomes ".1" (replacing the one before) and
// the newest lines are in a new file.
TEST(TraceLog, TheFileIsCappedAndMovedAsideOnce) {
  TempHome home;
  const fs::path dir = home.root() / ".config/Lumivane";
  const std::string text(kMaxTraceText, 'x');
  const std::size_t per_file = kMaxTraceFile / trace_line(0, text).size();
  std::size_t n = 0;
  // In steps that the writer's queue holds whole.
  auto write = [&](std::size_t lines) {
    for (std::size_t i = 0; i < lines; ++i) {
      append_trace_line(std::to_string(n++) + " " + text);
      if (i % 64 == 63) {
        ASSERT_TRUE(flush_trace());
      }
    }
    ASSERT_TRUE(flush_trace());
  };
  write(per_file + 5);
  ASSERT_TRUE(fs::exists(dir / kTraceFileKept));
  EXPECT_LE(fs::file_size(dir / kTraceFile), kMaxTraceFile);
  EXPECT_LE(fs::file_size(dir / kTraceFileKept), kMaxTraceFile);
  // Twice more past the limit: still two files, the newest line last in the current one.
  write(2 * per_file);
  EXPECT_LE(fs::file_size(dir / kTraceFile), kMaxTraceFile);
  EXPECT_LE(fs::file_size(dir / kTraceFileKept), kMaxTraceFile);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().rfind(kTraceFile, 0) == 0;
  EXPECT_EQ(files, 2u);
  const std::string current = test::read_file(dir / kTraceFile);
  EXPECT_NE(current.find(" " + std::to_string(n - 1) + " x"), std::string::npos);
  EXPECT_EQ(test::read_file(dir / kTraceFileKept).find(" 0 x"), std::string::npos) << "the oldest file was kept";
}

// While the writer is held, callers go on; what waits for it is bounded, and what did not
// fit is counted in a line once the writer runs again.
TEST(TraceLog, CallersNeverWaitForTheWriter) {
  TempHome home;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  ASSERT_TRUE(states().emplace<TraceWriteHook>(TraceWriteHook{[&, released] {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  }}));
  append_trace_line("held");
  entered.get_future().wait();
  const std::string text(kMaxTraceText, 'y');
  const std::size_t fit = kMaxTracePending / trace_line(1'700'000'000'000, text).size();
  for (std::size_t i = 0; i < fit + 10; ++i) append_trace_line(text);
  EXPECT_FALSE(flush_trace(std::chrono::milliseconds(0)));
  release.set_value();
  ASSERT_TRUE(flush_trace());
  states().clear();  // the hook holds this test's promises
  const std::string t = test::read_file(home.root() / ".config/Lumivane" / kTraceFile);
  EXPECT_NE(t.find(" held\n"), std::string::npos);
  EXPECT_NE(t.find(" trace: 10 lines dropped (the writer fell behind)\n"), std::string::npos) << t.size();
}

// ---- entry flows ------------------------------------------------------------------------

TEST_F(RecordingCore, FullScreenEntryClampsTheIndexAndUsesThePrimaryScale) {
  states().emplace<PendingVideoFormat>();
  monitors = {mon(0, 0, 1920, 1080, 1.5), mon(1920, 0, 3840, 2160, 2.0)};
  start_video_fullscreen(5);
  auto r = frame->rect().value();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (VideoRect{1280, 0, 2560, 1440}));
  EXPECT_TRUE(frame->active());
  EXPECT_FALSE(frame->capture_hwnd().value());
  EXPECT_EQ(states().get<PendingVideoFormat>().format.get(), std::optional<std::string>("mp4"));
  EXPECT_EQ(primary_monitor_index(), 0u);
}

TEST_F(RecordingCore, WindowEntryRefusals) {
  windows[9] = PixelBox{30, 40, 300, 200};
  windows[10] = PixelBox{0, 0, 0, 0};
  image_busy = true;
  EXPECT_EQ(start_video_window(9).error(), "E_IMAGE_BUSY");
  image_busy = false;
  recording_state().status.set(RecordingStatus::Recording);
  EXPECT_EQ(start_video_window(9).error(), "E_RECORD_BUSY");
  recording_state().status.set(RecordingStatus::Saved);
  EXPECT_EQ(start_video_window(10).error(), "E_RECORD_WINDOW_ZERO");
  EXPECT_FALSE(frame->active());
  EXPECT_TRUE(start_video_window(9).ok());
  EXPECT_EQ(frame->capture_hwnd().value(), std::optional<std::int64_t>(9));
  EXPECT_EQ(*frame->rect().value(), (VideoRect{30, 40, 300, 200}));
}

TEST_F(RecordingCore, RegionEntryBeginsTheSelection) {
  image_busy = true;
  start_video_region();
  EXPECT_FALSE(frame->region_selecting());
  image_busy = false;
  precapture_error = "BitBlt: no display";
  start_video_region();
  EXPECT_FALSE(frame->region_selecting());
  precapture_error.reset();
  start_video_region();
  EXPECT_TRUE(frame->region_selecting());
  EXPECT_TRUE(lv::test::eventually([&] { return activations > 0; }));
  EXPECT_EQ(activations, 1);
  frame->end_region_selection();
  EXPECT_FALSE(frame->region_selecting());
}

}  // namespace
}  // namespace lv::test
