// Recording state and status, the start, the one stop request and its callers.
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <system_error>
#include <tuple>

#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/state_registry.h"
#include "core/time_format.h"
#include "recording/encoders/gif_encoder.h"
#include "recording/log.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

namespace {

// Used for the log. The text after the switch serves a value outside the enumerators.
const char* status_name(RecordingStatus s) {
  switch (s) {
    case RecordingStatus::Idle: return "Idle";
    case RecordingStatus::Recording: return "Recording";
    case RecordingStatus::Finalizing: return "Finalizing";
    case RecordingStatus::Saved: return "Saved";
    case RecordingStatus::Failed: return "Failed";
  }
  return "?";
}

// Cuts off the fraction and keeps the cast defined, as converting an out-of-range double to an
// integer is not. Written as !(v > 0) so that NaN gives 0 too.
std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}
// Rounds halves away from zero (std::round), limited to the u32 range.
std::uint32_t round_u32(double v) { return clamp_u32(std::round(v)); }

// Saturates in the same way for signed values: NaN gives 0, and a value past either end gives that
// end.
std::int32_t sat_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(INT32_MIN)) return INT32_MIN;
  if (v >= double(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

// An empty flag is accepted, because a start that failed early, or a recording without sound, has
// none.
void raise(const Flag& f) {
  if (f) f->store(true);
}
}  // namespace

// A `to` at or before `from` gives 0, so the unsigned result cannot wrap to a huge time. Parts of
// a microsecond are cut off.
std::uint64_t micros_between(Instant from, Instant to) {
  if (to <= from) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return std::uint64_t(ns / 1'000'000'000) * 1'000'000 + std::uint64_t(ns % 1'000'000'000) / 1000;
}

// Looks the state up in the registry and creates it on first use, so callers need not care whether
// it was set up before them.
VideoRecordingState& recording_state() {
  if (auto s = states().try_get<VideoRecordingState>()) return *s;
  states().emplace<VideoRecordingState>();
  return states().get<VideoRecordingState>();
}

Result<std::string> get_recording_status() {
  auto l = recording_state().status.lock();
  // A lock poisoned by a failure elsewhere is reported as an error, not as a status word.
  if (l.poisoned()) return err(std::string(kStatusLock) + kPoisonText);
  return std::string(commands::recording_status_word(*l));
}

// ---- the start's pieces ----------------------------------------------------------------

GifQuality gif_quality(const std::optional<std::string>& q, const GifSettings& s) {
  // No quality counts as "custom": the user's settings, held to 24 fps and 75 percent scale. A
  // word that matches none of the presets gets the last line's middle values.
  if (!q || *q == "custom") return {std::min<std::uint32_t>(s.fps, 24), std::min<std::uint32_t>(s.resolution, 75), s.colors};
  if (*q == "standard") return {15, 50, 128};
  if (*q == "high") return {24, 75, 256};
  if (*q == "low") return {10, 25, 64};
  return {15, 50, 256};
}

// Adds one and clears the lowest bit: 1281 becomes 1282, 1280 stays.
std::uint32_t round_up_even(std::uint32_t v) { return (v + 1) & ~std::uint32_t(1); }

EncoderSize software_downscale(EncoderSize s) {
  std::uint32_t longer = std::max(s.width, s.height);
  if (longer <= 1920) return s;
  double f = 1920.0 / double(longer);
  auto side = [&](std::uint32_t d) {
    std::uint32_t v = round_u32(double(d) * f);
    // A very thin picture could round to 0 on its short side; 2 is the smallest even size.
    return v < 3 ? 2u : round_up_even(v);
  };
  return {side(s.width), side(s.height)};
}

// 0.12 bit a pixel at 30 frames a second, kept between 2 and 16 Mbit/s. 1920x1080 gives 7,464,960;
// 640x480 would give 1,105,920 and is raised to 2,000,000.
std::uint32_t video_bitrate(std::uint32_t w, std::uint32_t h) {
  std::uint32_t b = clamp_u32(double(w) * double(h) * 30.0 * 0.12);
  return std::clamp<std::uint32_t>(b, 2'000'000, 16'000'000);
}

// An upper estimate in bytes plus kDiskReserveBytes. For a 1920x1080 GIF at scale 50, 15 fps and
// 20 s it is 960 * 540 * 15 * 20 = 155,520,000 before the reserve.
std::uint64_t recording_disk_need(const EncoderConfig& c, bool gif) {
  // Rounded up, so a limit of 1500 ms counts as 2 s.
  const std::uint64_t seconds = (std::uint64_t(c.max_duration_ms) + 999) / 1000;
  std::uint64_t body = 0;
  if (gif) {
    // At most about a byte a pixel for every frame the GIF keeps.
    const GifQuality q = c.quality.value_or(GifQuality{15, 50, 256});
    const std::uint64_t w = std::max<std::uint64_t>(1, std::uint64_t(c.width) * q.scale / 100);
    const std::uint64_t h = std::max<std::uint64_t>(1, std::uint64_t(c.height) * q.scale / 100);
    body = w * h * std::max<std::uint32_t>(q.fps, 1) * seconds;
  } else {
    // The average rates for the whole time limit, twice over for the rate control's peaks.
    const std::uint64_t bits = std::uint64_t(c.bitrate) + (c.audio ? c.audio_bitrate : 0);
    // For 1920x1080 with sound: 7,592,960 bits a second are 949,120 bytes, times 60 s, times 2,
    // which is 113,894,400 bytes.
    body = bits / 8 * seconds * 2;
  }
  return body + kDiskReserveBytes;
}

// Gives nothing when there is room enough. Free space is rounded down and the need up, so the two
// figures shown differ even when they are a few bytes apart.
std::optional<std::string> disk_low_message(std::uint64_t free_bytes, std::uint64_t need_bytes, bool english) {
  if (free_bytes >= need_bytes) return std::nullopt;
  const std::string free_mb = std::to_string(free_bytes / 1'000'000);
  const std::string need_mb = std::to_string((need_bytes + 999'999) / 1'000'000);
  if (english)
    return "disk_low: " + free_mb + " MB free (" + need_mb + " MB needed at least). Free up disk space and try again.";
  return "disk_low: " + free_mb + " MB 남음 (" + need_mb + " MB 이상 필요). 디스크 공간 확보 후 다시 시도하세요.";
}

std::string CaptureTarget::text() const {
  return (window ? "Window(" : "Monitor(") + std::to_string(id) + ")";
}

// The primary monitor's scale, which find_monitor applies to all monitors. With no primary
// monitor, or a scale that is zero, negative, infinite or NaN, it is 1.0, so later divisions by it
// hold.
double records_scale(const std::vector<platform::Monitor>& monitors) {
  auto i = platform::primary_monitor_index(monitors);
  if (!i) return 1.0;
  double s = monitors[*i].scale;
  return std::isnormal(s) && s > 0 ? s : 1.0;
}

// Finds the monitor that holds the rectangle's top left corner and turns the rectangle into that
// monitor's own physical pixels. With scale 1.5, a monitor at physical x 2880 and 1920 wide spans
// logical 1920 to 3200; a rectangle at x 2000 gives 3000 - 2880 = 120.
std::optional<MonitorHit> find_monitor(const std::vector<platform::Monitor>& monitors, double s,
                                       VideoRect r) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    // Held in 64 bits, so that left + width cannot overflow for a monitor at an extreme position.
    std::int64_t left = sat_i32(std::trunc(m.x / s)), top = sat_i32(std::trunc(m.y / s));
    std::int64_t width = sat_i32(std::trunc(m.width / s)), height = sat_i32(std::trunc(m.height / s));
    // The right and bottom edges are exclusive, so a corner on the border of two adjacent monitors
    // belongs to one of them.
    if (!(left <= r.x && r.x < left + width && top <= r.y && r.y < top + height)) continue;
    auto rel = [&](std::int32_t v, std::int32_t origin) {
      double d = std::round(double(v) * s) - double(origin);
      // Rounding can put the corner a pixel before the monitor's origin; the offset then becomes 0
      // instead of negative.
      return d > 0 ? static_cast<std::int32_t>(std::min(d, double(INT32_MAX))) : 0;
    };
    return MonitorHit{i, Region{rel(r.x, m.x), rel(r.y, m.y), round_u32(double(r.w) * s), round_u32(double(r.h) * s)}};
  }
  return std::nullopt;
}

// ---- start_recording --------------------------------------------------------------------

namespace {

// Everything the start launched so far, stopped again when a later step fails.
struct Launched {
  // Either flag stays empty until its thread runs. The encoder's flag is not held here, as it
  // lives in the recording state and exists from the beginning.
  Flag capture_halt, audio_halt;
  void halt_all() {
    raise(capture_halt);
    raise(audio_halt);
    raise(recording_state().encoder_halt);
  }
};

// One recording at a time: refused while another records or finishes.
Status refuse_when_busy(VideoRecordingState& st) {
  // Idle, Saved and Failed let a new start through. A poisoned lock refuses it, since the status
  // can no longer be relied on.
  auto l = st.status.lock();
  if (l.poisoned()) return err(std::string(kStatusLock) + kPoisonText);
  if (*l == RecordingStatus::Recording || *l == RecordingStatus::Finalizing) {
    RecordingStatus s = *l;
    L().warn("[recording] start blocked — already in progress: {}", status_name(s));
    return err("E_RECORD_BUSY");
  }
  return Status::success();
}

// The rectangle the frame holds, in logical pixels.
Result<VideoRect> recorded_rect(RecordingFrame& frame) {
  auto rect_r = frame.rect();
  if (!rect_r) return err(rect_r.error());
  if (!*rect_r) return err("no video region selected");
  const VideoRect rect = **rect_r;
  // Refused here because the conversion to physical pixels would quietly turn a negative side into
  // 0.
  if (rect.w <= 0 || rect.h <= 0)
    return err("invalid rect size: " + std::to_string(rect.w) + "x" + std::to_string(rect.h));
  return rect;
}

// The library's folder of the month, else the fallback folder when the library's cannot be
// made.
Result<std::filesystem::path> recording_folder(const RecordingHooks& h, const std::string& kind, std::int64_t created_at) {
  namespace fs = std::filesystem;
  std::optional<fs::path> folder;
  std::error_code ec;
  fs::path archive = h.archive_month_dir(kind, created_at);
  // create_directories returns false for a folder that already exists, so success is read from the
  // error code. The is_directory test then makes sure the result can be used as a folder.
  if (!archive.empty() && (fs::create_directories(archive, ec), !ec) && fs::is_directory(archive, ec)) {
    folder = archive;
  } else {
    ec.clear();
    fs::path temp = h.fallback_folder();
    if (!temp.empty() && (fs::create_directories(temp, ec), !ec) && fs::is_directory(temp, ec)) {
      folder = temp;
      append_trace_line("rec.path 아카이브 접근 불가 → 임시 폴더 폴백: " + temp.string());
    }
  }
  if (!folder) return err("E_RECORD_SAVE_FOLDER");
  return *folder;
}

// What is recorded: the followed window's whole picture, or the part of the monitor under
// the rectangle, in physical pixels.
struct RecordedSource {
  CaptureTarget target;
  Region region;
  bool whole_monitor = false;
};

Result<RecordedSource> recorded_source(RecordingFrame& frame, const RecordingHooks& h, const VideoRect& rect) {
  auto hwnd_r = frame.capture_hwnd();
  if (!hwnd_r) return err(hwnd_r.error());
  RecordedSource src;
  // A followed window is recorded from its own picture's corner, so the region starts at 0,0 and
  // its size comes from the window, not from the rectangle.
  if (*hwnd_r) {
    auto box = h.window_capture_rect(**hwnd_r);
    if (!box) return err(box.error());
    src.target = {true, **hwnd_r};
    src.region = {0, 0, std::uint32_t(box->width), std::uint32_t(box->height)};
    return src;
  }
  auto mons = h.monitors();
  if (!mons.ok()) return err("available_monitors: " + mons.error());
  if (mons->empty()) return err("no monitors");
  double s = records_scale(*mons);
  auto hit = find_monitor(*mons, s, rect);
  if (!hit)
    return err("rect (" + std::to_string(rect.x) + "," + std::to_string(rect.y) + ") outside all monitors");
  const auto& m = (*mons)[hit->index];
  L().info("[recording] monitor[{}] phys_topleft=({},{}) scale={} mon_local_phys=({},{},{}x{})", hit->index, m.x,
           m.y, s, hit->region.x, hit->region.y, hit->region.w, hit->region.h);
  // For a monitor the target's id is its index in the list just read, not a system handle.
  src.target = {false, std::int64_t(hit->index)};
  src.region = hit->region;
  // True only on an exact match in physical pixels; start_inner then marks the recording as
  // "fullscreen".
  src.whole_monitor = src.region.x == 0 && src.region.y == 0 && src.region.w == m.width && src.region.h == m.height;
  return src;
}

// The encoded picture's size: the region's, even, and for software H.264 at most 1920 on its
// longer side (the user is told once).
EncoderSize encoder_size(const RecordingHooks& h, const Region& region, bool gif) {
  EncoderSize enc{round_up_even(region.w), round_up_even(region.h)};
  const bool hw = h.check_hw_video_encoder();
  if (!gif && !hw) {
    EncoderSize smaller = software_downscale(enc);
    // The notice is tied to a real change of size: a small region on a machine without a hardware
    // encoder says nothing.
    if (smaller != enc) {
      L().info("[recording] SW H.264(HW 인코더 없음) — enc 다운스케일 {}x{} → {}x{} (긴 변 ≤{}px)", enc.width,
               enc.height, smaller.width, smaller.height, 1920);
      enc = smaller;
      h.show_hw_encoder_notice();
    }
  }
  return enc;
}

Result<EncoderConfig> encoder_config(const RecordingHooks& h, const std::filesystem::path& output, EncoderSize enc,
                                     bool gif, const std::optional<std::string>& quality, bool audio_arg) {
  EncoderConfig cfg;
  // The encoder writes under a temporary name made from the output path; the final path travels
  // beside the config in the job.
  cfg.output_path = files::temp_path_for(output);
  cfg.width = enc.width;
  cfg.height = enc.height;
  cfg.fps = 30;
  cfg.sample_rate = 48000;
  cfg.audio_bitrate = 128000;
  if (gif) {
    cfg.max_duration_ms = 20000;
    GifSettings gs;
    // The stored settings are read just when the quality depends on them, so a preset starts even
    // if they cannot be read.
    if (!quality || *quality == "custom") {
      auto r = h.gif_settings();
      if (!r) return err(r.error());
      gs = *r;
    }
    cfg.quality = gif_quality(quality, gs);
  } else {
    cfg.max_duration_ms = 60000;
  }
  // A GIF carries no sound, whatever the caller asked for. start_sound and the disk estimate go by
  // this field.
  cfg.audio = gif ? false : audio_arg;
  cfg.bitrate = video_bitrate(enc.width, enc.height);
  return cfg;
}

// What this recording can need at most: its format, size and time limit.
Status check_disk_space(const RecordingHooks& h, const std::filesystem::path& folder, const EncoderConfig& cfg, bool gif) {
  Result<std::uint64_t> space = h.free_space(folder);
  // Not knowing the free space does not stop the recording: the failure is traced and the start
  // goes on.
  if (!space) {
    append_trace_line("rec.precheck.disk WARN: " + space.error());
  } else if (auto low = disk_low_message(*space, recording_disk_need(cfg, gif), h.english && h.english())) {
    append_trace_line("rec.precheck.disk FAIL: " + *low);
    return err(*low);
  } else {
    append_trace_line("rec.precheck.disk OK (" + std::to_string(*space / 1'000'000) + " MB 여유)");
  }
  return Status::success();
}

void log_start(const VideoRect& rect, const RecordedSource& src, EncoderSize enc, const EncoderConfig& cfg,
               const std::string& format, bool audio_arg, const std::filesystem::path& output) {
  const Region& region = src.region;
  L().info(
      "[recording] start: rect_logical=({},{},{}x{}) → source={} crop_phys=({}, {}, {}, {}) → encoder=({}x{}) "
      "bitrate={}bps format={} audio={} output={}",
      rect.x, rect.y, rect.w, rect.h, src.target.text(), region.x, region.y, region.w, region.h, enc.width,
      enc.height, cfg.bitrate, format, audio_arg, output.string());
  append_trace_line("rec.start audio=" + std::string(audio_arg ? "true" : "false") + " format=" + format + " enc=(" +
                    std::to_string(enc.width) + "x" + std::to_string(enc.height) + ") sr=48000");
}

// The counters a recording's status reports, from nothing.
void reset_counters(VideoRecordingState& st) {
  st.video_frames->store(0);
  {
    auto l = st.library_uuid.lock();
    if (!l.poisoned()) l->reset();
  }
  st.end_time_us->store(0);
  st.frames_dropped->store(0);
  st.frames_due->store(0);
  // An earlier stop_inner left this raised; a new encoder would see the old stop as its own.
  st.encoder_halt->store(false);
}

// The encoder thread, started once its init went well: the outcome comes back before the
// capture starts, so that an encoder that cannot start starts nothing more.
Result<std::thread> start_encoder(EncoderJob job, const std::string& init_failure, Launched& launched) {
  auto init_promise = std::make_shared<std::promise<bool>>();
  auto init_future = init_promise->get_future();
  // May be called once only, as a second set_value throws. The promise is shared between this
  // callback and whoever copies it.
  job.on_init = [init_promise](bool ok) { init_promise->set_value(ok); };
  std::thread encoder([job = std::move(job)]() mutable {
    try {
      run_encoder_thread(std::move(job));
    } catch (...) {
      L().error("[recording-encoder] thread failed");
    }
  });
  // The timed wait comes first, because get() alone would block for as long as the encoder's init
  // hangs. A timeout and a reported failure end the same way.
  if (init_future.wait_for(kStartWait) != std::future_status::ready || !init_future.get()) {
    launched.halt_all();
    // Detached rather than joined, so that a hanging init cannot hold the caller; the raised flag
    // asks the thread to end.
    encoder.detach();
    return err(init_failure);
  }
  return encoder;
}

// The sound runs before the first frame is taken, so that the recording's first moments
// have their sound; what it plays before the start instant is left out. The start does not
// wait for its first sound (an idle sound server takes seconds to give a new stream any):
// the picture starts now, and the sound track begins with silence until the sound comes.
Flag start_sound(const EncoderConfig& cfg, AudioChannel::Sender audio_tx, std::shared_ptr<StartClock> clock,
                 VideoRecordingState& st, Launched& launched, bool gif) {
  Flag audio_halt;
  // Cleared before the capture starts, since its error callback reports a loss just on the change
  // from false to true.
  st.audio_lost->store(false);
  if (cfg.audio) {
    auto a = start_audio_capture(std::move(audio_tx), 48000, clock, st.audio_lost);
    // Missing sound does not fail the recording: the returned flag stays empty and the picture is
    // recorded alone.
    if (!a) {
      L().warn("[recording] audio capture init fail (video-only): {}", a.error());
      append_trace_line("audio.init FAIL: " + a.error());
    } else {
      audio_halt = *a;
      launched.audio_halt = audio_halt;
    }
  } else {
    append_trace_line(gif ? "audio.skip (GIF 무음, PRD 3)" : "audio.skip (audio=false)");
    // Drops the sender now, so that the encoder's sound channel has no sender that will never
    // send.
    audio_tx.reset();
  }
  return audio_halt;
}

// X11 cannot keep the frame out of a screen copy: its recording shape (nothing inside the
// recorded rectangle) is on the screen before the first frame, and goes back if the start
// fails after all.
struct RecordingLayout {
  RecordingFrame& frame;
  bool keep = false;
  explicit RecordingLayout(RecordingFrame& f) : frame(f) { frame.lay_out_for_recording(true); }
  // Runs on each way out of start_inner after the layout was set, errors and exceptions included.
  // What the frame throws is swallowed, as an exception leaving a destructor would end the
  // program.
  ~RecordingLayout() {
    if (keep) return;
    try {
      frame.lay_out_for_recording(false);
    } catch (...) {
    }
  }
};

// Writes one guarded field and gives back the error text on a poisoned lock; `name` says in that
// text which lock it was.
template <class Field, class Value>
std::optional<std::string> store_field(Field& field, const char* name, Value value) {
  auto l = field.lock();
  if (l.poisoned()) return std::string(name) + kPoisonText;
  *l = std::move(value);
  return std::nullopt;
}

// The recording's state says it records, from `start`, into `output`, and holds its threads.
Status publish_started(VideoRecordingState& st, Instant start, const std::filesystem::path& output,
                       const Flag& capture, const Flag& audio_halt, std::thread& encoder) {
  namespace fs = std::filesystem;
  if (auto e = store_field(st.status, kStatusLock, RecordingStatus::Recording)) return err(*e);
  // This instant is also the recording's identity: auto_stop_fire compares it with the one its
  // timer was given.
  if (auto e = store_field(st.started_at, "started_at lock: ", std::optional<Instant>(start))) return err(*e);
  if (auto e = store_field(st.output_path, "output_path lock: ", std::optional<fs::path>(output))) return err(*e);
  if (auto e = store_field(st.halt, "halt lock: ", capture)) return err(*e);
  if (auto e = store_field(st.audio_halt, "audio halt lock: ", audio_halt)) return err(*e);
  auto l = st.thread.lock();
  if (l.poisoned()) {
    encoder.detach();
    return err(std::string("thread lock: ") + kPoisonText);
  }
  // Assigning over a std::thread that is still joinable ends the program, so one left from an
  // earlier recording is let go first.
  if (*l && (*l)->joinable()) (*l)->detach();
  *l = std::move(encoder);
  return Status::success();
}

// Checks everything that can be refused before starting a thread. Then the order is encoder,
// sound, frame layout, picture capture, published state, timer: each step relies on those before
// it, and `launched` collects what a failure has to halt.
Result<std::string> start_inner(const std::string& format, bool audio_arg,
                                const std::optional<std::string>& quality, Launched& launched) {
  namespace fs = std::filesystem;
  auto& st = recording_state();
  auto& h = hooks();
  // Held for the whole start, because `frame` and the layout guard below refer to the object it
  // owns.
  auto frame_ptr = recording_frame();
  auto& frame = *frame_ptr;
  if (auto busy = refuse_when_busy(st); !busy) return err(busy.error());
  auto rect = recorded_rect(frame);
  if (!rect) return err(rect.error());

  // A system clock set before 1970 gives 0. This one time serves the folder, the file name and the
  // job, so the three agree even across the end of a month.
  const std::int64_t created_at = std::max<long long>(0, unix_millis());
  const bool gif = format == "gif";
  auto folder = recording_folder(h, gif ? "gif" : "video", created_at);
  if (!folder) return err(folder.error());
  const fs::path output = h.unique_archive_path(*folder, created_at, gif ? "gif" : "mp4");

  auto source = recorded_source(frame, h, *rect);
  if (!source) return err(source.error());
  const EncoderSize enc = encoder_size(h, source->region, gif);
  auto cfg = encoder_config(h, output, enc, gif, quality, audio_arg);
  if (!cfg) return err(cfg.error());
  if (auto space = check_disk_space(h, *folder, *cfg, gif); !space) return err(space.error());
  // Enough for a full channel, the frame the encoder holds and the one being captured.
  cfg->frame_pool = std::make_shared<FramePool>(kVideoChannelCapacity + 4);
  log_start(*rect, *source, enc, *cfg, format, audio_arg, output);

  // The receivers go into the encoder's job and the senders to the two captures, so the encoder
  // can tell from a closed channel that a capture has ended.
  auto [video_tx, video_rx] = VideoChannel::make(kVideoChannelCapacity);
  auto [audio_tx, audio_rx] = AudioChannel::make(kAudioChannelCapacity);
  auto clock = std::make_shared<StartClock>();
  const std::string init_failure = gif ? kGifStartFailure : kMp4StartFailure;
  reset_counters(st);

  EncoderJob job{std::move(audio_rx), std::move(video_rx), *cfg, init_failure, st.encoder_halt, st.video_frames,
                 st.end_time_us, created_at, gif, nullptr, output};
  if (source->target.window) {
    job.capture_kind = "window";
    // The hook is optional; without it a window recording keeps its kind but has no source names.
    if (h.window_source) std::tie(job.source_app, job.source_title) = h.window_source(source->target.id);
  } else if (source->whole_monitor) {
    job.capture_kind = "fullscreen";
  }
  auto started = start_encoder(std::move(job), init_failure, launched);
  if (!started) return err(started.error());
  std::thread encoder = std::move(*started);

  Flag audio_halt = start_sound(*cfg, std::move(audio_tx), clock, st, launched, gif);

  // Placed after the encoder's start, so a failed init never changes the frame on screen, and
  // before the capture, so the first picture is taken with the new shape.
  RecordingLayout laid_out(frame);
  // 0 for MP4; for a GIF the capture gets the interval that belongs to the frame rate chosen.
  const std::uint64_t gif_interval = gif && cfg->quality ? gif_timing(cfg->quality->fps).interval_us : 0;
  auto capture = start_frame_capture(source->target, source->region, enc.width, enc.height, std::move(video_tx), clock,
                                     cfg->frame_pool, gif_interval);
  if (!capture) {
    // The encoder thread finds its channels closed and ends on its own.
    launched.halt_all();
    encoder.detach();
    return err(capture.error());
  }
  // From here on start_recording sees that a capture runs and halts everything if a later step
  // fails.
  launched.capture_halt = *capture;
  // The instant the clock holds, which is what sound times are measured from, or the present if it
  // holds none. The same value goes to the state and the timer, which have to match exactly.
  const Instant start = clock->get().value_or(std::chrono::steady_clock::now());
  if (auto published = publish_started(st, start, output, *capture, audio_halt, encoder); !published)
    return err(published.error());
  // Set once the state is published; an earlier return lets the guard put the frame's normal
  // layout back.
  laid_out.keep = true;
  frame.set_recording(true);
  start_auto_stop_timer(start, cfg->max_duration_ms);
  return output.string();
}

}  // namespace

// The outer guard of start_inner: no exception from it reaches the caller, who gets E_RECORD_START
// instead, with the status set to Failed.
Result<std::string> start_recording(const std::string& format, bool audio,
                                    const std::optional<std::string>& quality) {
  Launched launched;
  try {
    auto r = start_inner(format, audio, quality, launched);
    // Halting is tied to something launched here because halt_all also raises the encoder flag in
    // the shared state. After a refusal such as E_RECORD_BUSY that would end the recording already
    // in progress.
    if (!r.ok() && (launched.capture_halt || launched.audio_halt)) launched.halt_all();
    return r;
  } catch (...) {
    L().error("[recording] start_recording 패닉 흡수 — 앱 종료 방지, 녹화 실패 처리");
    launched.halt_all();
    auto l = recording_state().status.lock();
    if (!l.poisoned()) *l = RecordingStatus::Failed;
    return err("E_RECORD_START");
  }
}

// ---- stop -------------------------------------------------------------------------------

void stop_inner() {
  auto& st = recording_state();
  {
    auto l = st.status.lock();
    // Tested and changed under one lock, so of several stops at the same moment one goes on and
    // the others return here. A stop with nothing recording also ends here.
    if (l.poisoned() || *l != RecordingStatus::Recording) return;
    *l = RecordingStatus::Finalizing;
  }
  L().info("[recording] stop_inner: Finalizing — capture/audio halt 신호 전송");
  {
    auto l = st.started_at.lock();
    // Stored before the encoder's flag is raised, so that an encoder that sees the flag finds the
    // end time already there.
    if (!l.poisoned() && *l) st.end_time_us->store(micros_between(**l, std::chrono::steady_clock::now()));
  }
  // Empties the stored flag under its lock and raises it after the lock is released. An empty
  // flag, as in a recording without sound, is passed over by raise().
  auto take_and_raise = [](Guarded<Flag>& g) {
    Flag f;
    {
      auto l = g.lock();
      if (l.poisoned()) return;
      f = std::move(*l);
      l->reset();
    }
    raise(f);
  };
  take_and_raise(st.halt);
  take_and_raise(st.audio_halt);
  // Raised after both captures were told to stop. It is not taken out of the state like the other
  // two; reset_counters lowers it for the next recording.
  st.encoder_halt->store(true);
  // Moved out of the state, so the finishing thread is its one owner and the next start finds the
  // slot empty.
  std::optional<std::thread> encoder;
  {
    auto l = st.thread.lock();
    if (!l.poisoned() && *l) {
      encoder = std::move(*l);
      l->reset();
    }
  }
  std::string path;
  {
    auto l = st.output_path.lock();
    if (!l.poisoned() && *l) path = (*l)->string();
  }
  // Finishing gets a thread of its own, so the caller, perhaps a command, is not held while the
  // encoder ends. The lambda is mutable because the encoder is moved on out of its capture.
  std::thread([path, encoder = std::move(encoder)]() mutable {
    try {
      finish_recording(path, std::move(encoder));
    } catch (...) {
      L().error("[recording] finish failed");
    }
  }).detach();
  // The frame leaves its recording look at once, while the status may still be Finalizing.
  recording_frame()->set_recording(false);
}

// The path comes from the state even when stop_inner finds nothing to stop: it is then the last
// one stored, or empty if there was none.
std::string stop_recording() {
  append_trace_line("rec.stop (manual)");
  std::string path;
  {
    auto l = recording_state().output_path.lock();
    if (!l.poisoned() && *l) path = (*l)->string();
  }
  stop_inner();
  return path;
}

// Timers are not cancelled by a stop, so a late one must recognise its own recording. If the first
// is stopped after 10 s and a second starts at 30 s, the first timer fires at 60 s, finds another
// started_at and leaves the second running.
void auto_stop_fire(Instant start, std::uint32_t max_duration_ms) {
  auto& st = recording_state();
  {
    auto l = st.status.lock();
    if (l.poisoned() || *l != RecordingStatus::Recording) return;
  }
  std::optional<Instant> stored;
  bool poisoned = false;
  {
    // Copied out so that the lock is free again before stop_inner, which takes the same one.
    auto l = st.started_at.lock();
    poisoned = l.poisoned();
    if (!poisoned) stored = *l;
  }
  if (poisoned || !stored || *stored != start) {
    append_trace_line("rec.auto_stop stale timer skipped (started_at mismatch)");
    return;
  }
  append_trace_line("rec.auto_stop max_duration_ms=" + std::to_string(max_duration_ms) + " reached");
  stop_inner();
}

void start_auto_stop_timer(Instant start, std::uint32_t max_duration_ms) {
  // A sleeping thread of its own: a pool worker is not held for a minute.
  std::thread([start, max_duration_ms] {
    // Whole seconds and the rest are added apart: 60000 ms is 60 s and 0 ns, 1500 ms is 1 s and
    // 500,000,000 ns.
    std::this_thread::sleep_for(std::chrono::seconds(max_duration_ms / 1000) +
                                std::chrono::nanoseconds(std::uint64_t(max_duration_ms % 1000) * 1'000'000));
    try {
      auto_stop_fire(start, max_duration_ms);
    } catch (...) {
      L().error("[recording] auto-stop failed");
    }
  }).detach();
}

// The event goes out before the stop and whether or not a recording runs; stop_inner makes that
// check itself.
void run_recording_interruption() {
  if (hooks().emit) hooks().emit("recording-interrupted", "null");
  stop_inner();
}

}  // namespace lv::recording
