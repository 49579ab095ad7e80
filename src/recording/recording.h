#pragma once
// The recording pipeline: start, the one stop request and its callers, the encoder thread,
// the finish, the frame capture and the system-audio capture. Everything reaches the rest of
// the program through hooks() (recording/ports.h) and keeps its state in the one
// VideoRecordingState of lv::states().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/recording_capture.h"
#include "recording/encoder.h"
#include "recording/encoders/channel.h"
#include "recording/ports.h"
#include "recording/state.h"

namespace lv::recording {

using VideoChannel = Channel<VideoFrame>;
using AudioChannel = Channel<AudioChunk>;

// The state, registered on first use.
VideoRecordingState& recording_state();
// The status word ("idle", …) or "status lock: …".
Result<std::string> get_recording_status();

// ---- start ----------------------------------------------------------------------------
inline constexpr const char* kGifStartFailure = "GIF 녹화를 시작할 수 없습니다. 잠시 후 다시 시도해 주세요.";
inline constexpr const char* kMp4StartFailure =
    "동영상(MP4) 녹화를 시작할 수 없습니다. 이 PC에 H.264 코덱이 없을 수 있어요. Windows '미디어 기능 팩'을 "
    "설치하거나 GIF로 녹화해 주세요.";
inline constexpr std::uint64_t kDiskReserveBytes = 32'000'000;
inline constexpr auto kStartWait = std::chrono::seconds(5);

GifQuality gif_quality(const std::optional<std::string>& quality, const GifSettings& settings);
struct EncoderSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const EncoderSize&) const = default;
};
std::uint32_t round_up_even(std::uint32_t v);
// The software encoder's limit: the longer side at most 1920.
EncoderSize software_downscale(EncoderSize s);
std::uint32_t video_bitrate(std::uint32_t width, std::uint32_t height);
// The most a recording with this configuration can write (its format, frame size and time
// limit), with room for the file's index and the library's thumbnail.
std::uint64_t recording_disk_need(const EncoderConfig& config, bool gif);
// The free-space check: none to go on, else the disk_low message with both figures, in the
// interface's language.
std::optional<std::string> disk_low_message(std::uint64_t free_bytes, std::uint64_t need_bytes, bool english);

struct CaptureTarget {
  bool window = false;
  std::int64_t id = 0;  // monitor index or window handle
  std::string text() const;  // Monitor(0), Window(1313618)
};
struct Region {
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 0, h = 0;
  bool operator==(const Region&) const = default;
};
// The monitor search: the first monitor whose logical box holds the rectangle's top-left,
// and the region in its physical pixels; none when no monitor holds it.
struct MonitorHit {
  std::size_t index = 0;
  Region region;
};
std::optional<MonitorHit> find_monitor(const std::vector<platform::Monitor>& monitors, double scale,
                                       VideoRect rect);
// The primary monitor's scale for every monitor record: 1.0 without a primary or with a
// factor that is not a positive normal number.
double records_scale(const std::vector<platform::Monitor>& monitors);

// start_recording: the output path, or the refusal text.
Result<std::string> start_recording(const std::string& format, bool audio,
                                    const std::optional<std::string>& quality);

// ---- stop -----------------------------------------------------------------------------
void stop_inner();
std::string stop_recording();
// The auto-stop timer's check after its sleep.
void auto_stop_fire(Instant start, std::uint32_t max_duration_ms);
void start_auto_stop_timer(Instant start, std::uint32_t max_duration_ms);
void run_recording_interruption();

// ---- encoder thread --------------------------------------------------------------------
struct EncoderJob {
  AudioChannel::Receiver audio_receiver;
  VideoChannel::Receiver video_receiver;
  EncoderConfig config;
  std::string init_failure_message;
  Flag encoder_halt;
  std::shared_ptr<std::atomic<std::uint64_t>> video_frames;
  std::shared_ptr<std::atomic<std::uint64_t>> end_time_us;
  std::int64_t created_at_ms = 0;
  bool is_gif = false;
  // Receives the init outcome (true: started) as soon as it is known.
  std::function<void(bool)> on_init;
  // The encoder writes config.output_path, a hidden temporary name beside this one, and the
  // finished file is moved here: a crash mid-recording leaves only a temporary name, which
  // the start-up sweep removes.
  std::filesystem::path final_path;  // empty: output_path is the final name
  // What the library files the recording as: "window", "fullscreen" or "region", and the
  // recorded window's application and title.
  std::string capture_kind = "region";
  std::optional<std::string> source_app = std::nullopt, source_title = std::nullopt;
};
void run_encoder_thread(EncoderJob job);

// Removes the temporary files of interrupted writers in the recording folders, but those of
// interrupted recordings (which recover_interrupted_recordings keeps and files); answers how
// many files went.
std::size_t sweep_recording_leftovers(const std::vector<std::filesystem::path>& media_roots,
                                      const std::filesystem::path& fallback_folder);

// ---- recordings a crash interrupted ---------------------------------------------------
// The name a recording's temporary file stands for ("Lumivane-….mp4" of
// ".Lumivane-….mp4.lvtmp-1a2b3c4d"); none for other names.
std::optional<std::string> interrupted_recording_name(const std::string& temp_name);
// What of an interrupted recording's file is whole: the bytes up to the end of its last
// complete fragment (MP4) or frame (GIF, which then needs its trailer), and what they hold.
struct SalvagedRecording {
  bool gif = false;
  std::uint64_t keep_bytes = 0;
  bool add_trailer = false;
  std::uint32_t width = 0, height = 0;
  std::uint64_t frames = 0;
  std::uint64_t duration_ms = 0;
  bool has_audio = false;
};
// The whole part, or why nothing can be kept ("no whole fragment", "not a fragmented MP4
// file", "no whole frame", …).
Result<SalvagedRecording> salvage_mp4(const std::filesystem::path& file);
Result<SalvagedRecording> salvage_gif(const std::filesystem::path& file);
// Notes the interrupted recordings in the month folders of the media roots and in the
// fallback folder; run before any recording can start. Answers how many are noted.
std::size_t find_interrupted_recordings(const std::vector<std::filesystem::path>& media_roots,
                                        const std::filesystem::path& fallback_folder);
// Keeps the whole part of each noted recording, moves it to its own name and files it in the
// library (through hooks().index_capture); one with nothing whole is removed. Run once the
// library is open. Answers how many were filed.
std::size_t recover_interrupted_recordings();

// ---- finish ---------------------------------------------------------------------------
void finish_recording(std::string output_path, std::optional<std::thread> encoder_thread);
inline constexpr const char* kTooShortStage = "저장";
inline constexpr const char* kTooShortText = "녹화가 너무 짧아 저장할 내용이 없습니다 (영상 프레임 부족)";

// ---- frame capture --------------------------------------------------------------------
inline constexpr auto kTickInterval = std::chrono::microseconds(33'333);

struct FrameHandlerParams {
  VideoChannel::Sender frame_sender;
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  std::uint32_t enc_width = 0, enc_height = 0;
  Instant start;
  std::shared_ptr<FramePool> pool;  // the frames' buffers, handed back by the encoder
  // Where the count of dropped frames is kept for the recording's finish (may be empty).
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  // A GIF's frame interval: of the ticks it keeps only the frames due at its own rate, and
  // only a due frame without a picture is dropped. 0: every tick is due (an MP4).
  std::uint64_t gif_interval_us = 0;
  // Where the count of due frames is kept (may be empty).
  std::shared_ptr<std::atomic<std::uint64_t>> due = nullptr;
  // The time of a tick (empty: the steady clock).
  std::function<Instant()> clock = nullptr;
};

// Crops, fits and time-stamps one tick's picture and offers it to the encoder thread.
class FrameCaptureHandler {
 public:
  explicit FrameCaptureHandler(FrameHandlerParams p);
  ~FrameCaptureHandler();
  // One tick. Answers the source's Closed or Failed state (with its error), else Ready.
  platform::SourcePoll handle_tick(platform::FrameSource& source);
  // The item went away: logs and starts the interruption while a recording runs.
  void handle_capture_closed();
  // Ticks that came too late to take their picture (the previous one ran past them). An MP4
  // counts each after its first picture as dropped; a GIF counts the frames due at its rate that got no picture.
  void note_missed_ticks(std::uint64_t n);
  std::uint64_t frames_counted() const { return frames_counted_; }
  std::uint64_t frames_dropped() const { return frames_dropped_; }

 private:
  struct Fit;
  FrameHandlerParams p_;
  std::vector<std::uint8_t> row_buffer_;
  void count_dropped(std::uint64_t n);
  void count_due(std::uint64_t n);
  // A tick whose picture does not reach the encoder (late, not taken, failed).
  void tick_without_frame(std::uint64_t n);
  // A picture the encoder took, of `t` µs after the start.
  void frame_sent(std::uint64_t t);
  std::uint64_t frames_dropped_ = 0, frames_counted_ = 0, channel_full_ = 0;
  std::optional<std::uint64_t> gif_next_due_;
  bool late_told_ = false, sent_any_ = false;
  std::uint64_t perf_sum_us_ = 0, perf_max_us_ = 0, perf_count_ = 0;
  std::unique_ptr<Fit> fit_;
};

// The capture's control, handed to its stop watcher: the halt flag and the capture thread.
struct CaptureControl {
  Flag halt;
  std::thread thread;
  std::shared_ptr<std::string> thread_error;  // what the capture loop ended with
};
// The capture loop of the capture thread: one tick every 33.333 ms until the halt flag; the
// source's failure when that ended it.
Status run_capture_loop(platform::FrameSource& source, FrameCaptureHandler& handler, const Flag& halt);
class StartClock;
// Starts the capture thread (and its stop watcher); answers the halt flag or the error. The
// recording's start instant is set on `start` once the source is open and has given its first
// picture (the first copy of a screen costs tens of milliseconds more than the rest), just
// before the first tick; it is set when this answers.
// `gif_interval_us`: a GIF's frame interval, by which its dropped frames are counted (0: an MP4).
Result<Flag> start_frame_capture(CaptureTarget target, Region region, std::uint32_t enc_width,
                                 std::uint32_t enc_height, VideoChannel::Sender frame_sender,
                                 std::shared_ptr<StartClock> start, std::shared_ptr<FramePool> pool = nullptr,
                                 std::uint64_t gif_interval_us = 0);
void watch_capture_stop(Flag halt, CaptureControl control);

// ---- system audio ----------------------------------------------------------------------
std::vector<std::int16_t> to_stereo_i16(const std::int16_t* samples, std::size_t count, std::uint16_t channels);
std::vector<std::int16_t> to_stereo_i16(const float* samples, std::size_t count, std::uint16_t channels);

struct LinearResampler {
  LinearResampler(std::uint32_t native_rate, std::uint32_t target_rate);
  std::vector<std::int16_t> resample(const std::vector<std::int16_t>& stereo);
  double step = 1.0;
  double pos = 0.0;
  float prev_l = 0, prev_r = 0;
  bool primed = false;
};

// The recording start instant as the sound learns it: the sound runs before the first frame
// is taken, and what it delivers before the start is left out.
class StartClock {
 public:
  void set(Instant t) { ns_.store(t.time_since_epoch().count(), std::memory_order_release); }
  std::optional<Instant> get() const {
    const auto v = ns_.load(std::memory_order_acquire);
    if (v == kUnset) return std::nullopt;
    return Instant(Instant::duration(v));
  }

 private:
  static constexpr Instant::rep kUnset = std::numeric_limits<Instant::rep>::min();
  std::atomic<Instant::rep> ns_{kUnset};
};

// The stream's sample clock. Each buffer says when its first sample was played, but one
// buffer can say it badly (the first ones, before the sound server has reported on the
// running stream, go by their arrival), and the recording's sound track is placed by the
// first buffer after the start. So each buffer is placed at its sample count from the
// stream's first sample, whose instant is the median of what the recent buffers make of it;
// the clock has settled once these agree.
class SampleClock {
 public:
  explicit SampleClock(std::uint32_t rate) : rate_(rate ? rate : 1) {}
  // The instant the buffer of `frames` frames that `said` it was first played at is placed
  // at; the buffers come in order.
  Instant place(Instant said, std::uint64_t frames);
  bool settled() const;
  Instant first_sample() const { return origin_; }
  // The frames placed so far, and where the frame `frames` after the first sample lies now.
  std::uint64_t frames() const { return frames_; }
  Instant at_frame(std::uint64_t frames) const {
    return origin_ + std::chrono::duration_cast<Instant::duration>(
                         std::chrono::nanoseconds(static_cast<std::int64_t>(frames * 1'000'000'000ull / rate_)));
  }

 private:
  static constexpr std::size_t kWindow = 9;
  static constexpr std::chrono::microseconds kAgree{3000};
  std::uint32_t rate_;
  std::uint64_t frames_ = 0;
  std::vector<Instant> origins_;  // the last kWindow buffers' first-sample instants
  std::size_t next_ = 0;
  Instant origin_{};
};

// The data callback's state (one per stream).
struct AudioCallbackState {
  AudioChannel::Sender audio_sender;
  std::shared_ptr<const StartClock> start;
  std::optional<LinearResampler> resampler;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count;
  std::uint16_t channels = 2;
  bool f32 = false;
  std::uint32_t rate = 48000;  // of what reaches the channel
  std::optional<SampleClock> clock;  // at the device's rate; none: each buffer as it says
  // The buffers wait, converted, until the clock has settled (or kStartWait has gone by since
  // the first one without that), and then go placed by it; the recording does not wait for
  // them. A sink's monitor also hands its sound over ahead of playing it, so the sound of the
  // recording's first moments may arrive before its start instant is known: until then the
  // buffers are kept (the last second of them).
  struct Early {
    std::vector<std::int16_t> stereo;
    Instant at;
    std::size_t in_len;
    std::uint64_t first_frame = 0;  // of the stream, with a clock
  };
  std::deque<Early> early;
  bool clock_ready = false;
  std::optional<Instant> first_buffer;  // when the first buffer came
};
// One device buffer of `count` values (16-bit or float as the state says) whose first sample
// was played at `first_sample_at`: time-stamped from the start, less what came before it.
void on_audio_input(AudioCallbackState& st, const void* data, std::size_t count, Instant first_sample_at);

// Opens and starts the sound stream and its thread, and answers once the stream runs (the
// recording's start does not wait for its first sound: a sound server that has just started
// can hand a new stream nothing for its first two seconds, and the sound track begins with
// silence until it comes): its halt flag, or the error text. `lost` is raised when the stream ends on its own (the sound
// server went away); the recording then goes on, its sound silent.
Result<Flag> start_audio_capture(AudioChannel::Sender audio_sender, std::uint32_t target_rate,
                                 std::shared_ptr<const StartClock> start, Flag lost);

// ---- entry flows ----------------------------------------------------------------------
void start_video_region();
void start_video_fullscreen(std::uint64_t monitor_index);
Status start_video_window(std::int64_t hwnd);
bool recording_running();
std::uint64_t primary_monitor_index();
double primary_scale(const Result<std::vector<platform::Monitor>>& monitors);

}  // namespace lv::recording
