// The frame capture: a capture thread with a 33.333 ms deadline loop over a frame source
// (its own X connection), the frame handler that crops, fits, time-stamps and offers each
// picture, and the stop watcher that ends the capture after the stop request.
#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <utility>

#include "core/log.h"
#include "core/task_runtime.h"
#include "platform/recording_media.h"
#include "recording/encoders/gif_encoder.h"
#include "recording/log.h"
#include "recording/recording.h"
#include "recording/trace.h"

namespace lv::recording {

namespace {
using Kind = platform::SourcePoll::Kind;

// The part of a `fw` x `fh` picture that the recording's rectangle covers, or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> crop_size(const FrameHandlerParams& p, std::uint32_t fw,
                                                                 std::uint32_t fh) {
  const std::uint32_t right = std::min(fw, std::uint32_t(p.x + p.w));
  const std::uint32_t bottom = std::min(fh, std::uint32_t(p.y + p.h));
  if (right <= p.x || bottom <= p.y) return std::nullopt;
  return std::pair(right - p.x, bottom - p.y);
}
}  // namespace

struct FrameCaptureHandler::Fit {
  // A fit from a larger screen (2160p to 1080p) takes most of a tick on one core; a few
  // helpers bring it well inside the interval. The encoder keeps the other cores.
  platform::RgbaScaler scaler{std::clamp(unsigned(usable_cores()) / 2, 1u, 4u)};
};

FrameCaptureHandler::FrameCaptureHandler(FrameHandlerParams p) : p_(std::move(p)), fit_(std::make_unique<Fit>()) {
  L().info("[capture] handler new: crop=({},{},{}x{}) enc=({}x{})", p_.x, p_.y, p_.w, p_.h, p_.enc_width,
           p_.enc_height);
}
FrameCaptureHandler::~FrameCaptureHandler() = default;

platform::SourcePoll FrameCaptureHandler::handle_tick(platform::FrameSource& source) {
  platform::SourcePoll poll = source.poll();
  if (poll.kind != Kind::Ready) return poll;
  try {
    const std::uint32_t fw = poll.width, fh = poll.height;
    if (frames_counted_ == 0 && L().should_log(spdlog::level::info))
      L().info("[capture] first frame: {}x{} (enc {}x{})", fw, fh, p_.enc_width, p_.enc_height);
    const Instant t0 = p_.clock ? p_.clock() : std::chrono::steady_clock::now();
    const auto crop = crop_size(p_, fw, fh);
    if (!crop) return poll;
    const auto [cw, ch] = *crop;
    platform::SourcePixels px = source.grab(p_.x, p_.y, cw, ch);
    if (px.kind != Kind::Ready) return {px.kind, 0, 0, px.error};
    const std::size_t row = std::size_t(cw) * 4;
    const std::uint8_t* rows = px.bgra;
    if (px.stride != row) {
      if (row_buffer_.size() < row * ch) row_buffer_.resize(row * ch);
      for (std::uint32_t r = 0; r < ch; ++r) std::memcpy(row_buffer_.data() + r * row, px.bgra + r * px.stride, row);
      rows = row_buffer_.data();
    }
    const std::size_t out_bytes = std::size_t(p_.enc_width) * p_.enc_height * 4;
    std::vector<std::uint8_t> out = p_.pool ? p_.pool->take(out_bytes) : std::vector<std::uint8_t>(out_bytes);
    if (cw == p_.enc_width && ch == p_.enc_height) {
      std::memcpy(out.data(), rows, out_bytes);
    } else if (cw > p_.enc_width || ch > p_.enc_height) {
      if (!fit_->scaler.scale(rows, cw, ch, out.data(), p_.enc_width, p_.enc_height))
        std::fill(out.begin(), out.end(), std::uint8_t(0));
    } else {
      std::fill(out.begin(), out.end(), std::uint8_t(0));
      const std::size_t n = std::size_t(std::min(p_.enc_width, cw)) * 4;
      const std::uint32_t nrows = std::min(p_.enc_height, ch);
      for (std::uint32_t r = 0; r < nrows; ++r)
        std::memcpy(out.data() + std::size_t(r) * p_.enc_width * 4, rows + r * row, n);
    }
    const std::uint64_t d = micros_between(t0, std::chrono::steady_clock::now());
    perf_sum_us_ += d;
    perf_max_us_ = std::max(perf_max_us_, d);
    if (++perf_count_ == 30) {
      if (L().should_log(spdlog::level::info))
        L().info("[perf-cap] crop+copy avg={}ms max={}ms (30 frames) src={}x{} crop={}x{}",
                 perf_sum_us_ / perf_count_ / 1000, perf_max_us_ / 1000, fw, fh, cw, ch);
      perf_sum_us_ = perf_max_us_ = perf_count_ = 0;
    }
    // The picture is of the moment it was asked for, not of when its copy was done.
    const std::uint64_t t = micros_between(p_.start, t0);
    VideoFrame f{std::move(out), t};
    ++frames_counted_;
    if (p_.frame_sender.try_send_or_keep(f) == VideoChannel::Sender::Offer::Full) {
      if (p_.pool) p_.pool->give(std::move(f.pixels));
      tick_without_frame(1);
      if (L().should_log(spdlog::level::warn) && power_of_two(++channel_full_))
        L().warn("[capture] frame channel full — frames not taken: {}", channel_full_);
    } else {
      frame_sent(t);
    }
  } catch (...) {
    tick_without_frame(1);
    L().error("[capture] frame handler 패닉 흡수 — 프레임 드롭(앱 abort 방지)");
  }
  return poll;
}

void FrameCaptureHandler::count_dropped(std::uint64_t n) {
  frames_dropped_ += n;
  if (p_.dropped) p_.dropped->fetch_add(n);
}

void FrameCaptureHandler::count_due(std::uint64_t n) {
  if (p_.due) p_.due->fetch_add(n);
}

void FrameCaptureHandler::tick_without_frame(std::uint64_t n) {
  // A GIF keeps only the frames due at its own rate: whether one is missing shows when the
  // next picture comes.
  if (p_.gif_interval_us) return;
  // An MP4's places begin with its first picture: ticks missed before it are no place of the
  // video, which begins later, and no frame of it holds the one before.
  if (!sent_any_) return;
  count_due(n);
  count_dropped(n);
}

void FrameCaptureHandler::frame_sent(std::uint64_t t) {
  sent_any_ = true;
  if (!p_.gif_interval_us) {
    count_due(1);
    return;
  }
  // The encoder's own admission at the GIF's rate: the due frames that passed before this
  // picture came had none.
  const std::uint64_t interval = p_.gif_interval_us;
  if (gif_next_due_ && t >= *gif_next_due_ + interval) {
    const std::uint64_t missed = (t - *gif_next_due_) / interval;
    count_due(missed);
    count_dropped(missed);
  }
  if (gif_admit(gif_next_due_, interval, t)) count_due(1);
}

void FrameCaptureHandler::note_missed_ticks(std::uint64_t n) {
  if (!late_told_ && L().should_log(spdlog::level::warn))
    L().warn("[capture] tick late — {} tick(s) without a picture (the screen takes longer than a tick to copy)", n);
  late_told_ = true;
  tick_without_frame(n);
}

namespace {
bool status_is_recording() {
  auto l = recording_state().status.lock();
  return !l.poisoned() && *l == RecordingStatus::Recording;
}
void start_interruption() {
  if (hooks().spawn)
    hooks().spawn([] { run_recording_interruption(); });
  else
    std::thread([] { run_recording_interruption(); }).detach();
}
}  // namespace

void FrameCaptureHandler::handle_capture_closed() {
  L().info("[capture] closed — captured {} frames, dropped {}", frames_counted_, frames_dropped_);
  if (!status_is_recording()) return;
  L().info("[capture] 비정상 종료 (캡처 대상 소실) — 자동 중지 + 부분 저장");
  start_interruption();
}

Status run_capture_loop(platform::FrameSource& source, FrameCaptureHandler& handler, const Flag& halt) {
  using clock = std::chrono::steady_clock;
  const auto interval = std::chrono::duration_cast<clock::duration>(kTickInterval);
  auto next = clock::now();
  while (!halt->load()) {
    platform::SourcePoll r = handler.handle_tick(source);
    if (r.kind == Kind::Closed) {
      halt->store(true);
      handler.handle_capture_closed();
      return Status::success();
    }
    if (r.kind == Kind::Failed) {
      halt->store(true);
      L().warn("[capture] capture stopped: {}", r.error);
      // Else the recording would run on without frames until its limit.
      if (status_is_recording()) start_interruption();
      return err(r.error);
    }
    // A stop during the copy ends the recording there: the ticks since are no places of it.
    if (halt->load()) break;
    next += interval;
    auto now = clock::now();
    if (next <= now) {
      // The ticks whose time has passed are skipped: their pictures are missing.
      const auto missed = (now - next) / interval + 1;
      next += missed * interval;
      handler.note_missed_ticks(std::uint64_t(missed));
    }
    std::this_thread::sleep_until(next);
  }
  return Status::success();
}

Result<Flag> start_frame_capture(CaptureTarget target, Region region, std::uint32_t enc_width,
                                 std::uint32_t enc_height, VideoChannel::Sender frame_sender,
                                 std::shared_ptr<StartClock> start, std::shared_ptr<FramePool> pool,
                                 std::uint64_t gif_interval_us) {
  const std::uint32_t x = region.x < 0 ? 0 : std::uint32_t(region.x);
  const std::uint32_t y = region.y < 0 ? 0 : std::uint32_t(region.y);
  L().info("[capture] source={} crop=({},{},{}x{}) enc=({}x{})", target.text(), x, y, region.w, region.h, enc_width,
           enc_height);
  if (!target.window) {
    auto mons = hooks().monitors();
    const std::uint64_t i = std::uint64_t(target.id);
    if (!mons.ok() || i >= mons->size())
      return err("monitor " + std::to_string(i + 1) + " (idx=" + std::to_string(i) + "): " +
                 (mons.ok() ? "not in the list of " + std::to_string(mons->size()) + " monitors" : mons.error()));
    const auto& m = (*mons)[i];
    L().info("[capture] monitor[{}] (RandR idx={}): {}x{}", i + 1, i, m.width, m.height);
  }
  const char* label = target.window ? "start_frame_capture(window): " : "start_frame_capture(monitor): ";
  Flag halt = std::make_shared<std::atomic<bool>>(false);
  auto thread_error = std::make_shared<std::string>();
  auto opened = std::make_shared<std::promise<std::string>>();
  auto opened_f = opened->get_future();
  // clang-format off
  FrameHandlerParams params{std::move(frame_sender), x, y, region.w, region.h, enc_width, enc_height, {},
                            std::move(pool), recording_state().frames_dropped};
  // clang-format on
  params.gif_interval_us = gif_interval_us;
  params.due = recording_state().frames_due;
  std::thread capture([target, halt, thread_error, opened, start, params = std::move(params)]() mutable {
    try {
      auto opened_source = hooks().open_frame_source(target.window, target.id);
      if (!opened_source || !*opened_source) {
        opened->set_value(opened_source.error().empty() ? "no frame source" : opened_source.error());
        return;
      }
      std::unique_ptr<platform::FrameSource> source = std::move(*opened_source);
      // The first copy (the shared memory, the server's first pass over the screen) and the
      // frames' buffers come before the start, or the recording's first ticks go missing.
      if (platform::SourcePoll first = source->poll(); first.kind == Kind::Ready)
        if (auto crop = crop_size(params, first.width, first.height))
          (void)source->grab(params.x, params.y, crop->first, crop->second);
      // One frame being made, one on its way, one being encoded, one to spare.
      if (params.pool) params.pool->fill(4, std::size_t(params.enc_width) * params.enc_height * 4);
      params.start = std::chrono::steady_clock::now();
      if (start) start->set(params.start);
      FrameCaptureHandler handler(std::move(params));
      opened->set_value("");
      if (Status ran = run_capture_loop(*source, handler, halt); !ran) *thread_error = ran.error();
    } catch (const std::exception& e) {
      *thread_error = e.what();
    } catch (...) {
      *thread_error = "capture thread failed";
    }
  });
  if (opened_f.wait_for(kStartWait) != std::future_status::ready) {
    halt->store(true);
    capture.detach();
    return err(std::string(label) + "no answer within 5 s");
  }
  std::string e = opened_f.get();
  if (!e.empty()) {
    capture.join();
    return err(label + e);
  }
  std::thread([halt, control = CaptureControl{halt, std::move(capture), thread_error}]() mutable {
    watch_capture_stop(halt, std::move(control));
  }).detach();
  return halt;
}

void watch_capture_stop(Flag halt, CaptureControl control) {
  using namespace std::chrono_literals;
  while (!halt->load()) std::this_thread::sleep_for(100ms);
  L().info("[capture] stop 신호 감지 — capture_control.stop() 호출");
  auto result = std::make_shared<std::promise<std::string>>();
  auto f = result->get_future();
  std::thread([control = std::move(control), result]() mutable {
    control.halt->store(true);
    if (control.thread.joinable()) control.thread.join();
    result->set_value(*control.thread_error);
  }).detach();
  if (f.wait_for(10s) != std::future_status::ready) {
    L().error(
        "[capture] stop() 10초 타임아웃 — capture thread hang(고해상도 frame channel 포화 의심). 잠정 방어로 대기 "
        "중단(매달린 capture/encoder 스레드 가능, 앱은 계속 진행)");
    return;
  }
  std::string e = f.get();
  if (e.empty())
    L().info("[capture] stop completed");
  else
    L().warn("[capture] stop error: {}", e);
}

}  // namespace lv::recording
