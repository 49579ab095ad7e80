/*
 * Runs the recording core without real capture, sound or codecs. RecordingFixture installs hooks
 * that read its fields when called, so a test can change an outcome after construction. Encoders
 * take their orders from a shared Script and frame sources from a shared Control, both of which
 * outlive the objects using them. What the core reports back is gathered in Seen under a mutex,
 * since recordings run on other threads. Set the fields, start a recording, call wait_idle, then
 * look at the results; the destructor waits again before the fixture goes away.
 */
#pragma once
// Fakes of what the recording core reaches through its hooks: a scripted encoder, a frame
// source over a synthetic picture, an audio loopback, and a record of events, library
// entries, previews and clipboard copies.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/state_registry.h"
#include "recording/recording.h"
#include "recording/trace.h"
#include "support/monitors.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace lv::test {

using namespace lv::recording;
namespace fs = std::filesystem;

// The flags choose what the encoder answers; the atomics are its record, which a test can read
// while a recording thread is still writing them.
struct Script {
  bool init_fails = false;
  bool finalize_fails = false;
  bool write_file = true;            // finalize leaves a file with bytes
  bool video_push_fails = false;
  bool audio_push_fails = false;
  std::atomic<int> video_pushes{0}, audio_pushes{0};
  std::atomic<std::uint64_t> end_time{0};
  std::atomic<bool> finalized{false};
};

class ScriptedEncoder : public RecordingEncoder {
 public:
  explicit ScriptedEncoder(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  EncoderStatus init(const EncoderConfig& c) override {
    path_ = c.output_path;
    std::ofstream(path_, std::ios::binary);  // the file exists from init on, as the encoders' do
    // The failure comes after the file was created, so a failed init leaves an empty file at the
    // output path.
    if (s_->init_fails) return EncoderError::init("no codec");
    return {};
  }
  EncoderStatus push_video_frame(VideoFrame) override {
    // Counted before the failure is decided, so refused frames are in the total too; audio pushes
    // count the same way.
    ++s_->video_pushes;
    if (s_->video_push_fails) return EncoderError::encode("bad frame");
    return {};
  }
  EncoderStatus push_audio_samples(AudioChunk) override {
    ++s_->audio_pushes;
    if (s_->audio_push_fails) return EncoderError::encode("bad chunk");
    return {};
  }
  void set_end_time(std::uint64_t t) override { s_->end_time = t; }
  EncoderStatus finalize() override {
    // Set even when finalize then fails: it tells that finalize was reached, not that it
    // succeeded.
    s_->finalized = true;
    if (s_->finalize_fails) return EncoderError::finalize("no frames captured");
    // Replaces the empty file from init with 4 bytes. With write_file off, finalize still reports
    // success but the file stays empty.
    if (s_->write_file) std::ofstream(path_, std::ios::binary) << "data";
    return {};
  }
  // Reports success without removing the file, so a file that is gone after a cancel was removed
  // by someone else.
  EncoderStatus cancel() override { return {}; }

 private:
  std::shared_ptr<Script> s_;
  fs::path path_;
};

// A picture of a given size, each pixel B = x, G = y, R = 7, A = 9; can close or fail.
class FakeSource : public platform::FrameSource {
 public:
  struct Control {
    std::atomic<std::uint32_t> width{64}, height{48};
    std::atomic<bool> closed{false}, failed{false};
    std::atomic<int> polls{0};
    std::function<void()> on_grab;  // runs inside each copy, as a slow one or a stop during it
  };
  explicit FakeSource(std::shared_ptr<Control> c) : c_(std::move(c)) {}
  platform::SourcePoll poll() override {
    ++c_->polls;
    // Closed wins when both flags are set. The size below is read anew at each poll, so a test can
    // resize the picture during a recording.
    if (c_->closed) return {platform::SourcePoll::Kind::Closed, 0, 0, {}};
    if (c_->failed) return {platform::SourcePoll::Kind::Failed, 0, 0, "lost"};
    return {platform::SourcePoll::Kind::Ready, c_->width, c_->height, {}};
  }
  platform::SourcePixels grab(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) override {
    if (c_->on_grab) c_->on_grab();
    // Rows with a gap of 12 bytes, as a mapped image may have.
    stride_ = std::size_t(w) * 4 + 12;
    // The row gaps keep the filler 0xEE, so a reader that ignores the stride gets wrong pixels. A
    // width of 64 gives rows of 256 + 12 = 268 bytes.
    buf_.assign(stride_ * h, 0xEE);
    for (std::uint32_t j = 0; j < h; ++j)
      for (std::uint32_t i = 0; i < w; ++i) {
        std::uint8_t* p = buf_.data() + j * stride_ + i * 4;
        // Coordinates are those of the whole picture, not of the grabbed box, so a crop can be
        // checked by its values. They wrap at 256: x = 250 with i = 10 gives 260, stored as 4.
        p[0] = std::uint8_t(x + i);
        p[1] = std::uint8_t(y + j);
        p[2] = 7;
        p[3] = 9;
      }
    // The pointer is into this source's own buffer and holds only until the next grab or the
    // source's end. Grab doesn't look at closed or failed; those show only through poll.
    return {platform::SourcePoll::Kind::Ready, buf_.data(), stride_, {}};
  }

 private:
  std::shared_ptr<Control> c_;
  std::vector<std::uint8_t> buf_;
  std::size_t stride_ = 0;
};

// Sends a constant level from its own thread. Open must come before play, because the thread calls
// the callback that open stored.
class FakeLoopback : public platform::AudioLoopback {
 public:
  explicit FakeLoopback(platform::AudioDevice d, std::string open_error = {})
      : d_(std::move(d)), open_error_(std::move(open_error)) {}
  ~FakeLoopback() override {
    // The thread uses this object's members, so it must be joined before they are destroyed. It
    // sees the flag after its current callback and sleep of 10 ms.
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  const platform::AudioDevice& device() const override { return d_; }
  Status open(DataCallback on_data, std::function<void(const std::string&)> on_error) override {
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    if (!open_error_.empty()) return err(open_error_);
    return Status::success();
  }
  // The stream ends as when its server goes away.
  void fail(const std::string& why) {
    // Data is turned off before the error is told. The thread itself keeps looping until the
    // destructor, and the error callback runs on the caller's thread.
    lost_ = true;
    if (on_error_) on_error_(why);
  }
  Status play() override {
    t_ = std::thread([this] {
      std::vector<std::int16_t> buf(960, 1000);  // 10 ms of 48 kHz stereo
      while (!stop_) {
        // The length is in samples, not frames: 960 is 480 frames of two channels. The time given
        // is 10 ms back, where the buffer's first sample would lie.
        if (!lost_) on_data_(buf.data(), buf.size(), std::chrono::steady_clock::now() - std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    return Status::success();
  }

 private:
  platform::AudioDevice d_;
  std::string open_error_;
  DataCallback on_data_;
  std::function<void(const std::string&)> on_error_;
  std::atomic<bool> stop_{false}, lost_{false};
  std::thread t_;
};

// What the core told the rest of the program.
struct Seen {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> preview_uuids;
  std::vector<RecordingNotes> preview_notes;
  std::vector<archive::NewEntry> entries;
  std::vector<std::string> saved_previews, failed_previews, copies;
  int flashes = 0;
  template <class F>
  auto with(F f) {
    // The lock is not recursive, so f must not call with again. The plain auto return hands back a
    // copy, which stays usable after the lock is released.
    std::lock_guard l(m);
    return f(*this);
  }
};

// Gives the core fakes for every hook and a frame, over a fresh VideoRecordingState.
class RecordingFixture {
 public:
  RecordingFixture() {
    states().clear();
    fs::create_directories(archive_);
    frame = std::make_shared<BasicRecordingFrame>();
    RecordingHooks h;
    // Holds its own share of Seen instead of the fixture, so a late call from a detached thread
    // still has somewhere to write.
    h.emit = [s = seen](const std::string& e, const std::string& p) { s->with([&](Seen& x) { x.events.emplace_back(e, p); }); };
    h.index_capture = [s = seen](archive::NewEntry e) {
      s->with([&](Seen& x) { x.entries.push_back(std::move(e)); });
      return true;
    };
    h.open_saved_preview = [s = seen](const std::string& p, bool copied, const std::string& kind,
                                      std::optional<std::uint64_t>, std::optional<std::string> uuid,
                                      const RecordingNotes& notes) {
      s->with([&](Seen& x) {
        x.preview_notes.push_back(notes);
        x.saved_previews.push_back(p + "|" + (copied ? "copied" : "not copied") + "|" + kind);
        // A missing uuid is stored as an empty string, so the same index in the three preview
        // lists means the same preview.
        x.preview_uuids.push_back(uuid.value_or(""));
      });
    };
    h.open_failed_preview = [s = seen](const std::string& stage, const std::string& e) {
      s->with([&](Seen& x) { x.failed_previews.push_back(stage + "|" + e); });
    };
    h.copy_file_to_clipboard = [this](const std::string& p) -> Status {
      // Noted before the chosen error is returned, so copies lists attempts, including those that
      // failed.
      seen->with([&](Seen& x) { x.copies.push_back(p); });
      if (clipboard_error) return err(*clipboard_error);
      return Status::success();
    };
    h.show_capture_flash = [s = seen] { s->with([](Seen& x) { ++x.flashes; }); };
    // Nobody can join a detached thread, so the end of a recording is known only from its status,
    // which wait_idle watches.
    h.spawn = [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
    h.monitors = [this]() -> Result<std::vector<platform::Monitor>> {
      if (!monitors_error.empty()) return err(monitors_error);
      return monitors;
    };
    h.window_capture_rect = [this](std::int64_t id) -> Result<PixelBox> {
      auto it = windows.find(id);
      // An id that isn't in windows acts as a window that is gone; one with no width or height
      // gives the zero-size error instead.
      if (it == windows.end()) return err("GetWindowRect: BadWindow (invalid Window parameter)");
      if (it->second.width <= 0 || it->second.height <= 0) return err("E_RECORD_WINDOW_ZERO");
      return it->second;
    };
    h.window_logical_rect = [this](std::int64_t id) -> Result<VideoRect> {
      auto it = windows.find(id);
      if (it == windows.end()) return err("GetWindowRect: BadWindow (invalid Window parameter)");
      if (it->second.width <= 0 || it->second.height <= 0) return err("E_RECORD_WINDOW_ZERO");
      return VideoRect{it->second.x, it->second.y, it->second.width, it->second.height};
    };
    h.check_hw_video_encoder = [this] { return hw; };
    h.show_hw_encoder_notice = [this] { ++notices; };
    h.gif_settings = [this]() -> Result<GifSettings> { return gif; };
    h.archive_month_dir = [this](const std::string& kind, std::int64_t) { return archive_ok ? archive_ / kind : fs::path(); };
    h.unique_archive_path = [](const fs::path& folder, std::int64_t ms, const std::string& ext) {
      // One counter serves all fixtures in the process, so two recordings in the same millisecond
      // still get different names.
      static std::atomic<int> n{0};
      return folder / ("Lumivane-" + std::to_string(ms) + "-" + std::to_string(++n) + "." + ext);
    };
    h.fallback_folder = [this] { return fallback_ok ? home.root() / "private-temp" : fs::path(); };
    h.free_space = [this](const fs::path&) -> Result<std::uint64_t> {
      if (!free_error.empty()) return err(free_error);
      return free_bytes;
    };
    // Every encoder made here shares the one Script, so its counts add up over several recordings
    // in a test.
    h.create_encoder = [s = script](bool) { return std::make_unique<ScriptedEncoder>(s); };
    h.open_frame_source = [this](bool window, std::int64_t id) -> Result<std::unique_ptr<platform::FrameSource>> {
      // Written down before the error check, so failed attempts are listed too, as "monitor 3" or
      // "window 7".
      opened.push_back((window ? "window " : "monitor ") + std::to_string(id));
      if (!source_error.empty()) return err(source_error);
      return std::unique_ptr<platform::FrameSource>(std::make_unique<FakeSource>(source));
    };
    h.open_audio = [this]() -> Result<std::unique_ptr<platform::AudioLoopback>> {
      if (!audio_device) return err("no default output device (스피커 없음)");
      return std::unique_ptr<platform::AudioLoopback>(std::make_unique<FakeLoopback>(*audio_device));
    };
    h.precapture_screen = [this]() -> Status {
      if (precapture_error) return err(*precapture_error);
      return Status::success();
    };
    h.activate_video_region_overlay = [this] { ++activations; };
    h.image_capture_busy = [this] { return image_busy; };
    h.hide_preview = [] {};
    give_recording_ports(std::move(h), frame);
    monitors = {mon(0, 0, 1920, 1080)};
  }
  ~RecordingFixture() {
    // Many hooks hold a plain pointer to this fixture, so a recording still in flight must end
    // before the fields are destroyed.
    wait_idle();
    states().clear();  // the hooks hold this fixture
  }
  static platform::Monitor mon(int x, int y, unsigned w, unsigned h, double scale = 1.0) {
    platform::Monitor m = monitor(x, y, w, h, scale);
    m.name = "M" + std::to_string(x);
    return m;
  }
  RecordingStatus status() { return recording_state().status.get(); }
  // Waits for a recording in flight to end (Saved or Failed).
  bool wait_idle(std::chrono::milliseconds limit = lv::test::kGenerous) {
    // Any status but Recording and Finalizing counts as idle, so a call before the recording has
    // started returns true at once. False means the limit ran out.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto s = status();
      if (s != RecordingStatus::Recording && s != RecordingStatus::Finalizing) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string trace() {
    // Flushed first so that the file can be read up to date; a file that doesn't exist gives an
    // empty text.
    flush_trace();
    std::ifstream f(home.root() / ".config/Lumivane" / kTraceFile);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The text must follow a space and run to the line's end: "stop" matches "5 stop" but not "5
  // stopped". trace_has accepts a part anywhere.
  bool traced(const std::string& text) { return trace().find(" " + text + "\n") != std::string::npos; }
  bool trace_has(const std::string& part) { return trace().find(part) != std::string::npos; }

  // Must stay ahead of archive_, whose initializer uses it; being first, it is also destroyed
  // after the other fields.
  TempHome home;
  fs::path archive_ = home.root() / "archive";
  std::shared_ptr<BasicRecordingFrame> frame;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<FakeSource::Control> source = std::make_shared<FakeSource::Control>();
  std::vector<platform::Monitor> monitors;
  std::string monitors_error;
  std::map<std::int64_t, PixelBox> windows;
  std::optional<std::string> clipboard_error;
  std::optional<platform::AudioDevice> audio_device;
  std::optional<std::string> precapture_error;
  std::vector<std::string> opened;
  std::string source_error;
  std::string free_error;
  std::uint64_t free_bytes = 50'000'000'000;
  GifSettings gif;
  bool hw = false, archive_ok = true, fallback_ok = true, image_busy = false;
  int notices = 0;
  std::atomic<int> activations{0};  // counted on the thread the overlay's activation runs on
};

}  // namespace lv::test
