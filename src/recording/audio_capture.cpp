// System-audio capture: the default output's loopback, converted to 16-bit stereo at the
// encoder's rate, time-stamped and offered to the encoder thread without waiting.
#include <algorithm>
#include <cmath>
#include <future>

#include "core/log.h"
#include "recording/log.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

namespace {

// Turns `count` interleaved samples of `c` channels into left/right pairs, passing each kept
// sample through `conv`. `count` is samples over all the channels, not frames: 960 samples of 6
// channels are 160 frames and give 320 values. Mono is doubled, and beyond two channels the first
// two are kept.
template <class S, class Conv>
std::vector<std::int16_t> stereo_of(const S* in, std::size_t count, std::uint16_t c, Conv conv) {
  std::vector<std::int16_t> out;
  // Zero channels give an empty result; without this the frame count below would divide by zero.
  if (c == 0) return out;
  if (c == 1) {
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
      std::int16_t v = conv(in[i]);
      out.push_back(v);
      out.push_back(v);
    }
  } else if (c == 2) {
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(conv(in[i]));
  } else {
    // Integer division leaves out an incomplete last frame, so that in[f * c + 1] stays inside the
    // input.
    const std::size_t frames = count / c;
    out.reserve(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
      out.push_back(conv(in[f * c]));
      out.push_back(conv(in[f * c + 1]));
    }
  }
  return out;
}

// Clamped while still a long, since narrowing first would wrap an overshoot to the opposite sign.
std::int16_t round_clamp(float v) {
  long r = std::lround(v);
  return static_cast<std::int16_t>(std::clamp<long>(r, -32768, 32767));
}
}  // namespace

std::vector<std::int16_t> to_stereo_i16(const std::int16_t* s, std::size_t n, std::uint16_t c) {
  return stereo_of(s, n, c, [](std::int16_t v) { return v; });
}

// Full scale is 32767 on both sides and the fraction is cut off: 0.5 gives 16383, -1.0 gives
// -32767. NaN becomes silence first, because std::clamp lets it through and converting it to an
// integer is undefined.
std::vector<std::int16_t> to_stereo_i16(const float* s, std::size_t n, std::uint16_t c) {
  return stereo_of(s, n, c, [](float v) -> std::int16_t {
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
  });
}

// `step` is how many source frames one output frame advances: 44100 to 48000 gives 0.91875. A
// target rate of 0 is taken as 1 to keep the division finite.
LinearResampler::LinearResampler(std::uint32_t native_rate, std::uint32_t target_rate)
    : step(double(native_rate) / double(std::max<std::uint32_t>(target_rate, 1))) {}

// Linear interpolation between the previous source frame and the current one. `pos` is the next
// output's place after the previous frame, and it lives on between calls together with prev_l and
// prev_r, so buffers join without a click. With step 0.5 each source frame yields outputs at 0 and
// 0.5; with step 2.0 one source frame in two yields an output.
std::vector<std::int16_t> LinearResampler::resample(const std::vector<std::int16_t>& in) {
  const std::size_t n = in.size() / 2;
  std::vector<std::int16_t> out;
  if (n == 0) return out;
  out.reserve(2 * std::size_t(double(n) / step) + 4);
  std::size_t first = 0;
  // The very first frame has nothing before it to interpolate from, so it only becomes the
  // previous frame and gives no output.
  if (!primed) {
    prev_l = in[0];
    prev_r = in[1];
    primed = true;
    first = 1;
  }
  for (std::size_t f = first; f < n; ++f) {
    const float cl = in[2 * f], cr = in[2 * f + 1];
    while (pos < 1.0) {
      const float p = static_cast<float>(pos);
      out.push_back(round_clamp(prev_l + (cl - prev_l) * p));
      out.push_back(round_clamp(prev_r + (cr - prev_r) * p));
      pos += step;
    }
    // Moves the origin one source frame on. When downsampling, `pos` may still be 1 or more, and
    // the next frame then gives no output.
    pos -= 1.0;
    prev_l = cl;
    prev_r = cr;
  }
  return out;
}

// Smooths the jittery times that come with the buffers. Each one implies an origin, the instant of
// frame 0, and the median of the last kWindow origins places the buffer. At 48000 Hz with 4800
// frames counted, a buffer said to be at T+103 ms implies T+3 ms; if the median is T+1 ms, it is
// placed at T+101 ms.
Instant SampleClock::place(Instant said, std::uint64_t frames) {
  const auto before = std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(
      static_cast<std::int64_t>(frames_ * 1'000'000'000ull / rate_)));
  const Instant origin = said - before;
  if (origins_.size() < kWindow)
    origins_.push_back(origin);
  else
    origins_[next_] = origin;
  // Advances during the filling too, so once the window is full it points at the oldest origin,
  // the next to be overwritten.
  next_ = (next_ + 1) % kWindow;
  // A copy, because nth_element reorders its range and the ring has to keep its order of age.
  std::vector<Instant> sorted = origins_;
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
  origin_ = sorted[sorted.size() / 2];
  // Counted after `before` was taken, so the result is the time of this buffer's first frame and
  // not of its end.
  frames_ += frames;
  return origin_ + before;
}

// Settled means a full window whose earliest and latest origins lie within kAgree of each other; a
// part-filled window never counts.
bool SampleClock::settled() const {
  if (origins_.size() < kWindow) return false;
  auto [lo, hi] = std::minmax_element(origins_.begin(), origins_.end());
  return *hi - *lo <= kAgree;
}

namespace {
// Sends one buffer's stereo samples, first played at `at`, less what was played before the
// start.
void offer(AudioCallbackState& st, std::vector<std::int16_t> stereo, Instant at, Instant start, std::size_t in_len) {
  std::uint64_t pts = 0;
  if (at >= start) {
    pts = micros_between(start, at);
  } else {
    // The part played before the start is not the recording's.
    const std::uint64_t early_us = micros_between(at, start);
    // Frames to cut, times two for the pair: 10 ms early at 48000 Hz is 480 frames, so 960 samples
    // go and what is left starts at pts 0. The rate is the target one, as the samples are already
    // resampled.
    const std::size_t skip = std::size_t(early_us * st.rate / 1'000'000) * 2;
    stereo.erase(stereo.begin(), stereo.begin() + std::ptrdiff_t(std::min(skip, stereo.size())));
  }
  // A buffer that lay wholly before the start is used up here and is neither counted nor sent.
  if (stereo.empty()) return;
  const std::uint64_t n = st.callback_count->fetch_add(1);
  if (zero_or_power_of_two(n))
    append_trace_line("audio.cb#" + std::to_string(n) + (st.f32 ? " f32" : " i16") + " in_len=" + std::to_string(in_len) +
                      " out_samples=" + std::to_string(stereo.size()) + " pts_us=" + std::to_string(pts));
  // Never blocks, as this runs in the stream's callback. A full channel costs the chunk, but each
  // chunk carries its own pts, so those after it keep their place.
  switch (st.audio_sender.try_send(AudioChunk{std::move(stereo), pts})) {
    case AudioChannel::Sender::Offer::Sent: break;
    case AudioChannel::Sender::Offer::Full:
      if (power_of_two(n)) append_trace_line("audio.cb#" + std::to_string(n) + " channel FULL — dropped");
      break;
    case AudioChannel::Sender::Offer::Closed:
      append_trace_line("audio.cb send err: sending on a closed channel");
      break;
  }
}
}  // namespace

// Handles one buffer: updates the clock, converts, resamples, queues in `early`, and then offers
// the queue once both the clock is ready and the start instant is known. `count` is samples over
// all channels.
void on_audio_input(AudioCallbackState& st, const void* data, std::size_t count, Instant first_sample_at) {
  const Instant now = std::chrono::steady_clock::now();
  std::uint64_t first_frame = 0;
  if (st.clock) {
    // Read before place() adds this buffer's frames, so that at_frame() can later find the
    // buffer's first frame again.
    first_frame = st.clock->frames();
    first_sample_at = st.clock->place(first_sample_at, count / std::max<std::uint16_t>(st.channels, 1));
    if (!st.first_buffer) st.first_buffer = now;
    if (!st.clock_ready && st.clock->settled()) {
      st.clock_ready = true;
      append_trace_line("audio.clock settled");
    } else if (!st.clock_ready && now - *st.first_buffer >= kStartWait) {
      st.clock_ready = true;
      append_trace_line("audio.clock not settled within 5 s");
    }
  }
  // Converted and resampled as it comes, so that the resampler runs on without a break.
  std::vector<std::int16_t> stereo = st.f32 ? to_stereo_i16(static_cast<const float*>(data), count, st.channels)
                                            : to_stereo_i16(static_cast<const std::int16_t*>(data), count, st.channels);
  if (st.resampler) stereo = st.resampler->resample(stereo);
  if (!stereo.empty()) st.early.push_back({std::move(stereo), first_sample_at, count, first_frame});
  // Placed by the clock once it has settled: a buffer that came before is placed anew.
  auto at = [&](const AudioCallbackState::Early& e) { return st.clock ? st.clock->at_frame(e.first_frame) : e.at; };
  const std::optional<Instant> start = st.start ? st.start->get() : std::nullopt;
  // Until the clock is ready the buffers pile up in `early`, even if the start is already known,
  // and none is thrown away.
  if (st.clock && !st.clock_ready) return;
  if (!start) {
    // Before the start: kept, as what it holds may be played after the start instant.
    while (!st.early.empty() && at(st.early.front()) < now - std::chrono::seconds(1)) st.early.pop_front();
    return;
  }
  // Drained from the front, so chunks reach the encoder in the order they were played.
  while (!st.early.empty()) {
    AudioCallbackState::Early e = std::move(st.early.front());
    st.early.pop_front();
    const Instant when = at(e);
    offer(st, std::move(e.stereo), when, *start, e.in_len);
  }
}

namespace {
// What the capture thread takes over from start_audio_capture, the device included. `halt` ends
// its loop; `lost` is raised by the stream's error callback.
struct AudioCaptureJob {
  AudioChannel::Sender audio_sender;
  std::shared_ptr<const StartClock> start;
  std::shared_ptr<std::atomic<std::uint64_t>> callback_count;
  std::unique_ptr<platform::AudioLoopback> device;
  Flag halt, lost;
  std::uint32_t native_rate = 0, target_rate = 0;
  std::uint16_t channels = 2;
  bool needs_resample = false;
  // Told once: empty when the stream runs, else why it does not.
  std::shared_ptr<std::promise<std::string>> running;
};

// Body of the capture thread: opens and plays the stream, reports through `running`, then holds
// the device until `halt` is raised. The samples go through the device's callback and not through
// this loop.
void run_audio_capture(AudioCaptureJob job) {
  const platform::AudioDevice dev = job.device->device();
  auto fail = [&](const char* log_text, const char* trace_text, const std::string& e) {
    L().warn(fmt::runtime(log_text), e);
    append_trace_line(trace_text + e);
    job.running->set_value(e);
  };
  if (dev.format == platform::SampleFormat::Other)
    return fail("[audio] build fail: {}", "audio.build FAIL: ", "unsupported pulse sample format: " + dev.format_name);
  // Shared with the data callback, which keeps the state alive for as long as the device holds
  // that callback.
  auto st = std::make_shared<AudioCallbackState>();
  st->audio_sender = job.audio_sender;
  st->start = job.start;
  if (job.needs_resample) st->resampler.emplace(job.native_rate, job.target_rate);
  st->callback_count = job.callback_count;
  st->channels = job.channels;
  st->f32 = dev.format == platform::SampleFormat::F32;
  st->rate = job.target_rate;
  // Runs at the device's rate, since on_audio_input counts frames before they are resampled.
  st->clock.emplace(job.native_rate);
  // Gives up the job's own sender, leaving the callback state's, so that the channel is not held
  // open by this thread's job.
  job.audio_sender.reset();
  Status opened = job.device->open(
      [st](const void* data, std::size_t count, Instant at) { on_audio_input(*st, data, count, at); },
      [lost = job.lost](const std::string& text) {
        L().debug("[audio] stream error: {}", text);
        // exchange() returns the former value, so a stream that reports many errors warns and
        // traces the loss once.
        if (lost && !lost->exchange(true)) {
          L().warn("[audio] 사운드 스트림 끊김 — 녹화는 계속 (이후 무음): {}", text);
          append_trace_line("audio.stream lost: " + text);
        }
      });
  if (!opened)
    return fail("[audio] build fail: {}", "audio.build FAIL: ",
                std::string("pa_stream_connect_record") + (st->f32 ? " f32: " : " i16: ") + opened.error());
  if (Status playing = job.device->play(); !playing) {
    job.device.reset();
    return fail("[audio] stream.play: {}", "audio.play FAIL: ", playing.error());
  }
  append_trace_line("audio.stream playing");
  // Releases start_audio_capture, which waits for this. From here on `halt` is polled every 100
  // ms, so the stream can run on that long after a stop.
  job.running->set_value("");
  while (!job.halt->load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  job.device.reset();
  append_trace_line("audio.stream dropped (halt)");
}
}  // namespace

// Starts the capture on a detached thread and waits for its report, so an error here means no
// running sound. On success the returned flag is the caller's one means to end the capture.
Result<Flag> start_audio_capture(AudioChannel::Sender audio_sender, std::uint32_t target_rate,
                                 std::shared_ptr<const StartClock> start, Flag lost) {
  Result<std::unique_ptr<platform::AudioLoopback>> open = hooks().open_audio ? hooks().open_audio() : err("");
  if (!open || !*open)
    return err(open.error().empty() ? std::string("no default output device (스피커 없음)") : open.error());
  const platform::AudioDevice dev = (*open)->device();
  L().info("[audio] device='{}' channels={} rate={} format={} target_rate={}", dev.name, dev.channels, dev.rate,
           dev.format_name, target_rate);
  append_trace_line("audio.device '" + dev.name + "' ch=" + std::to_string(dev.channels) + " rate=" +
                    std::to_string(dev.rate) + " fmt=" + dev.format_name + " target=" + std::to_string(target_rate));
  if (dev.rate != target_rate) {
    L().info("[audio] resampling {}→{} (출력 장치 native rate ≠ 인코더 rate)", dev.rate, target_rate);
    append_trace_line("audio.resample " + std::to_string(dev.rate) + "->" + std::to_string(target_rate));
  }
  Flag halt = std::make_shared<std::atomic<bool>>(false);
  // Shared by the job and the thread's catch block, which still has to answer after the job has
  // been moved away.
  auto running = std::make_shared<std::promise<std::string>>();
  auto running_f = running->get_future();
  AudioCaptureJob job{std::move(audio_sender), std::move(start), std::make_shared<std::atomic<std::uint64_t>>(0),
                      std::move(*open), halt, std::move(lost), dev.rate, target_rate, dev.channels,
                      dev.rate != target_rate, running};
  std::thread([job = std::move(job), running]() mutable {
    try {
      run_audio_capture(std::move(job));
    } catch (...) {
      L().error("[audio] thread failed");
      try {
        running->set_value("audio thread failed");
      } catch (const std::future_error&) {
        // told already
      }
    }
  }).detach();
  // The stream's own steps give up within a few seconds each.
  if (running_f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A stream that comes up late finds the flag raised at its loop's first check and is dropped
    // at once.
    halt->store(true);
    return err("audio stream: no answer within 10 s");
  }
  if (std::string e = running_f.get(); !e.empty()) return err(e);
  return halt;
}

}  // namespace lv::recording
