/*
 * Turns captured frames into a GIF across three kinds of thread. The caller's thread admits a
 * frame, takes a token, numbers it, scales it and spawns a job; the job quantises it against the
 * frame before; the writer thread restores the order and writes. The token channel, filled by
 * pushes and drained by the writer, bounds the frames in flight. A number once given must reach
 * the writer, with a picture or empty, or later frames wait behind the gap. Call init first, then
 * push frames, then finalize or cancel, which end the writer by releasing the senders.
 */
#include "recording/encoders/gif_encoder.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include "core/log.h"
#include "core/task_runtime.h"
#include "recording/encoders/neuquant.h"

namespace lv::recording {

namespace {

auto& gif_log() { return log::target("screen_capture_lib::encoders::gif_encoder"); }

constexpr std::uint64_t kFrameBudget = 209'715'200;  // 200 MiB of capture-size frames
// One cell for each combination of 6-bit red, green and blue: 64 * 64 * 64.
constexpr std::size_t kTableSize = 262'144;
// The longest side an output picture may have; a larger one is shrunk to it in proportion.
constexpr std::uint32_t kMaxEdge = 1280;

std::uint32_t at_least_2(std::uint64_t v) { return v < 3 ? 2 : static_cast<std::uint32_t>(v); }

// Every fourth pixel of complete groups of four when the sample holds 64 pixels or more.
std::vector<std::uint8_t> reduce_sample(std::vector<std::uint8_t> sample) {
  const std::size_t pixels = sample.size() / 4;
  if (pixels < 64) return sample;
  std::vector<std::uint8_t> out;
  // Each group yields one pixel of 4 bytes, so 66 pixels give 16 and the two left over are not
  // sampled.
  out.reserve((pixels / 4) * 4);
  for (std::size_t g = 0; g + 4 <= pixels; g += 4)
    out.insert(out.end(), sample.begin() + long(g * 4), sample.begin() + long(g * 4 + 4));
  return out;
}

// The 6-bit-per-channel nearest-index table of a learned palette: the cell of (R, G, B) holds
// the nearest index of the cell's colour widened back to 8 bits (63 becomes 255), opaque.
// A cell is searched the first time a pixel falls in it; cells no pixel uses never matter.
class LookupTable {
 public:
  // The network is held by reference and searched lazily, so it must outlive the table.
  explicit LookupTable(const NeuQuant& nq) : nq_(nq), cells_(kTableSize, kUnset) {}
  std::uint8_t operator[](const std::uint8_t* px) {
    const int r = px[0] >> 2, g = px[1] >> 2, b = px[2] >> 2;
    // Cells are 16 bits wide so that -1 can mark an unsearched cell while 0 to 255 all stay valid
    // indices.
    std::int16_t& c = cells_[std::size_t(r) * 4096 + std::size_t(g) * 64 + std::size_t(b)];
    if (c == kUnset) c = nq_.index_of(r * 4 + r / 16, g * 4 + g / 16, b * 4 + b / 16, 255);
    return static_cast<std::uint8_t>(c);
  }

 private:
  static constexpr std::int16_t kUnset = -1;
  const NeuQuant& nq_;
  std::vector<std::int16_t> cells_;
};

// Quantises the entire picture with all of the job's colours and no transparent index. The offsets
// stay 0, so the result covers everything drawn before it and needs no previous frame.
QuantizedFrame whole_frame(const FrameJob& job) {
  const auto& cur = *job.current;
  job.stats->full.fetch_add(1);
  NeuQuant nq(reduce_sample(cur), job.sample_factor, job.colors);
  LookupTable table(nq);
  QuantizedFrame q;
  q.palette = nq.palette_rgb();
  q.indices.resize(cur.size() / 4);
  for (std::size_t i = 0; i < q.indices.size(); ++i) q.indices[i] = table[&cur[i * 4]];
  q.width = static_cast<std::uint16_t>(job.out_width);
  q.height = static_cast<std::uint16_t>(job.out_height);
  return q;
}

}  // namespace

// Scales by percent, limits the longer side, then rounds both sides down to even numbers. 1366x768
// at 50 gives 683x384 and so 682x384; 1920x1080 at 100 exceeds the limit and becomes 1280x720.
GifSize gif_output_size(std::uint32_t cw, std::uint32_t ch, std::uint32_t scale) {
  std::uint64_t w = at_least_2(std::uint64_t(cw) * scale / 100);
  std::uint64_t h = at_least_2(std::uint64_t(ch) * scale / 100);
  std::uint64_t edge = std::max(w, h);
  if (edge > kMaxEdge) {
    double f = double(kMaxEdge) / double(edge);
    w = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(double(w) * f)));
    h = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(double(h) * f)));
  }
  // Clearing the low bit turns a side of 1 into 0, so the minimum of 2 has to be applied once
  // more.
  return {at_least_2(w & ~std::uint64_t{1}), at_least_2(h & ~std::uint64_t{1})};
}

GifSize gif_output_size(const EncoderConfig& config) {
  return gif_output_size(config.width, config.height, config.quality ? config.quality->scale : GifQuality{}.scale);
}

// The interval drives admission and the delay is only a fallback for the last frame. 15 fps gives
// 66'666 us and 6 hundredths; above 100 fps the division yields 0, which is raised to 1.
GifTiming gif_timing(std::uint32_t target_fps) {
  const std::uint32_t rate = target_fps == 0 ? 1 : target_fps;
  std::uint32_t delay = 100 / rate;
  return {1'000'000 / rate, static_cast<std::uint16_t>(delay == 0 ? 1 : delay)};
}

// Sets how many frames may be in flight: 4 to 8 by processor count, lowered when that many
// capture-size frames would exceed the budget. 3840x2160 takes 33'177'600 bytes a frame, so 6 fit;
// 7680x4320 fits only once, but 2 is the floor.
std::uint64_t gif_workers(std::uint32_t cw, std::uint32_t ch, unsigned processors) {
  std::uint64_t c = processors == 0 ? 4 : std::clamp<std::uint64_t>(processors, 4, 8);
  std::uint64_t f = std::uint64_t(cw) * ch * 4;
  if (f == 0) f = 1;
  std::uint64_t m = f > kFrameBudget ? 0 : kFrameBudget / f;
  if (m < 3) m = 2;
  return std::min(m, c);
}

std::uint32_t gif_sample_factor(std::uint32_t colors) {
  if (colors <= 64) return 30;
  if (colors <= 128) return 20;
  return 10;
}

// Measures against the total already written instead of the single gap, which carries rounding
// forward. At 30 fps the successors at 33'333, 66'666 and 100'000 us give totals 3, 7 and 10,
// hence delays 3, 4 and 3.
std::uint16_t GifDelays::next(std::uint64_t pts_us, std::uint64_t next_pts_us) {
  if (!origin_us_) origin_us_ = pts_us;
  // A successor stamped before the origin would make the unsigned subtraction below wrap.
  const std::uint64_t end = std::max(next_pts_us, *origin_us_);
  const std::uint64_t target_cs = (end - *origin_us_ + 5'000) / 10'000;
  const std::uint64_t owed = target_cs > written_cs_ ? target_cs - written_cs_ : 0;
  if (owed > 65'535) {
    written_cs_ = target_cs;  // the rest of a long gap is dropped, not carried on
    return 65'535;
  }
  // The minimum can put the written total ahead of the target. Frames at 0, 10 and 60 ms give 2
  // and then 4, not 1 and 5, and still end at 6.
  const auto d = static_cast<std::uint16_t>(std::max<std::uint64_t>(owed, 2));
  written_cs_ += d;
  return d;
}

// Due times advance on a fixed grid, so a slightly late frame does not delay the following ones.
// With an interval of 66'666 and a first frame at 0, a frame at 50'000 is refused and one at
// 70'000 is taken, with the next due at 133'332.
bool gif_admit(std::optional<std::uint64_t>& next_due, std::uint64_t interval, std::uint64_t t) {
  if (!next_due)
    next_due = t;
  else if (t < *next_due)
    return false;
  std::uint64_t sum = *next_due + interval;
  // After a gap longer than an interval the grid restarts from this frame; otherwise the overdue
  // places would admit a burst of frames.
  next_due = t < sum ? sum : t + interval;
  return true;
}

// Compares the frame with the one before it and picks the cheapest form that still shows it
// exactly in place. Delta frames need at least 2 colours, one learned and one transparent; init
// guarantees this by clamping.
QuantizedFrame quantize_frame(const FrameJob& job) {
  QuantizedFrame q;
  const auto& cur = *job.current;
  const std::size_t pixels = cur.size() / 4;
  // Keeps the division and remainder by the width defined when the job carries a width of 0.
  const std::uint32_t w = std::max<std::uint32_t>(job.out_width, 1);
  // Without a previous picture of the same size there is nothing to patch, so the whole frame is
  // encoded.
  if (!job.previous || job.previous->size() != cur.size()) {
    q = whole_frame(job);
  } else {
    const auto& prev = *job.previous;
    std::size_t count = 0;
    std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    std::vector<bool> changed(pixels, false);
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* a = &cur[i * 4];
      const std::uint8_t* b = &prev[i * 4];
      if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;  // alpha is not compared
      changed[i] = true;
      ++count;
      auto x = static_cast<std::uint32_t>(i % w), y = static_cast<std::uint32_t>(i / w);
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    if (count == 0) {
      job.stats->still.fetch_add(1);
      // A single transparent pixel changes nothing on screen but keeps the frame's place in time.
      // The indices must not be empty, since the writer drops such frames.
      q.indices = {0};
      q.palette = {0, 0, 0};
      q.transparent = true;
      q.width = q.height = 1;
    } else if (double(count) / double(pixels) > 0.85) {
      q = whole_frame(job);
    } else {
      job.stats->delta.fetch_add(1);
      // Only changed pixels train the palette, so no colours are spent on the parts that stay as
      // they are.
      std::vector<std::uint8_t> sample;
      sample.reserve(count * 4);
      for (std::size_t i = 0; i < pixels; ++i)
        if (changed[i])
          sample.insert(sample.end(), cur.begin() + long(i * 4), cur.begin() + long(i * 4 + 4));
      const std::size_t n = static_cast<std::size_t>(job.colors);
      // One colour fewer is learned to leave the last index for transparency: with 256 colours, 0
      // to 254 are learned and 255 is clear.
      NeuQuant nq(reduce_sample(std::move(sample)), job.sample_factor, n - 1);
      LookupTable table(nq);
      const auto clear = static_cast<std::uint8_t>(n - 1);
      q.left = static_cast<std::uint16_t>(x0);
      q.top = static_cast<std::uint16_t>(y0);
      // Both bounds are inclusive, hence the 1: columns 10 to 12 make a width of 3.
      q.width = static_cast<std::uint16_t>(x1 - x0 + 1);
      q.height = static_cast<std::uint16_t>(y1 - y0 + 1);
      q.indices.reserve(std::size_t(q.width) * q.height);
      for (std::uint32_t y = y0; y <= y1; ++y)
        for (std::uint32_t x = x0; x <= x1; ++x) {
          std::size_t i = std::size_t(y) * w + x;
          // Unchanged pixels inside the rectangle are clear, so the earlier picture shows through.
          q.indices.push_back(changed[i] ? table[&cur[i * 4]] : clear);
        }
      q.palette = nq.palette_rgb();
      // The transparent index needs a palette entry too; its black is not shown.
      q.palette.insert(q.palette.end(), {0, 0, 0});
      q.transparent = true;
      q.transparent_index = clear;
    }
  }
  // Set last because the whole-frame branches replace q entirely.
  q.seq = job.seq;
  q.pts_us = job.pts_us;
  return q;
}

void encode_frame(FrameJob job) {
  QuantizedFrame q = quantize_frame(job);
  // Both pictures are let go before the result is sent, so this job no longer holds them once the
  // writer frees the frame's token.
  job.current.reset();
  job.previous.reset();
  job.result_tx.send(std::move(q));
}

Result<std::uint64_t> run_gif_writer(ResultChannel::Receiver results, TokenChannel::Receiver tokens,
                                     std::unique_ptr<platform::GifStream> stream,
                                     std::shared_ptr<std::atomic<bool>> cancelled, std::uint16_t delay_cs,
                                     std::shared_ptr<std::atomic<std::uint64_t>> end_us) {
  // Results that arrived before their turn, by sequence number.
  std::map<std::uint64_t, QuantizedFrame> early;
  GifDelays delays;
  std::uint64_t next_seq = 0;
  std::uint64_t written = 0;
  std::optional<std::string> failed;  // the first write's error; nothing is written after it
  // The newest frame in order, held back because its delay is known only when its successor
  // arrives.
  std::optional<QuantizedFrame> pending;
  // The image only points into the frame, which must stay alive until write_frame returns.
  auto write = [&](const QuantizedFrame& f, std::uint16_t delay) {
    platform::GifImage im;
    im.indices = f.indices.data();
    im.palette = &f.palette;
    im.transparent = f.transparent;
    im.transparent_index = f.transparent_index;
    im.left = f.left, im.top = f.top, im.width = f.width, im.height = f.height;
    im.delay_cs = delay;
    if (auto e = stream->write_frame(im); !e) {
      failed = "write_frame: " + e.error();
      return false;
    }
    ++written;
    return true;
  };
  // Ends when the last sender is gone, which includes the copies held by running jobs, so frames
  // still being quantised are not lost at finalize.
  while (auto r = results.recv()) {
    std::uint64_t seq = r->seq;
    early.insert_or_assign(seq, std::move(*r));
    for (auto it = early.find(next_seq); it != early.end(); it = early.find(next_seq)) {
      QuantizedFrame f = std::move(it->second);
      early.erase(it);
      ++next_seq;
      // One token is taken for each frame, even a skipped, cancelled or failed one; otherwise the
      // channel would fill and pushes would block.
      tokens.recv();  // lets push_video_frame go on
      // The pending frame stays pending, so its delay stretches over the skipped one.
      if (f.indices.empty()) continue;
      // The loop keeps draining after a cancel or failure so that pushes do not stall; a write
      // failure surfaces in finalize.
      if (cancelled->load() || failed) {
        pending.reset();
        continue;
      }
      if (!pending) {
        pending = std::move(f);
        continue;
      }
      if (write(*pending, delays.next(pending->pts_us, f.pts_us)))
        pending = std::move(f);
      else
        pending.reset();
    }
  }
  if (!failed && !cancelled->load() && pending) {
    // Read only after the channel has closed, so an end time set before finalize counts.
    const std::uint64_t end = end_us ? end_us->load() : 0;
    write(*pending, end > pending->pts_us ? delays.next(pending->pts_us, end) : delay_cs);
  }
  stream->close();
  if (failed) return err(std::move(*failed));
  return written;
}

GifEncoder::~GifEncoder() {
  release_senders();
  // Destroying a joinable std::thread would terminate the program.
  if (writer_thread_.joinable()) writer_thread_.detach();
}

void GifEncoder::release_senders() {
  ticket_tx_.reset();
  result_tx_.reset();
}

EncoderStatus GifEncoder::init(const EncoderConfig& config) {
  if (config.quality) {
    target_fps_ = config.quality->fps;
    scale_ = config.quality->scale;
    colors_ = config.quality->colors;
  } else {
    target_fps_ = 15, scale_ = 50, colors_ = 256;
  }
  if (colors_ < 2 || colors_ > 256) {
    // 0 or 1 leave a delta frame without a learned colour; above 256 no byte indexes it.
    std::uint32_t c = std::clamp<std::uint32_t>(colors_, 2, 256);
    gif_log().warn("[gif-encoder] init: colors={} out of 2..256, using {}", colors_, c);
    colors_ = c;
  }
  capture_width_ = config.width;
  capture_height_ = config.height;
  auto size = gif_output_size(capture_width_, capture_height_, scale_);
  out_width_ = size.width;
  out_height_ = size.height;
  auto timing = gif_timing(target_fps_);
  interval_us_ = timing.interval_us;
  delay_cs_ = timing.delay_cs;
  workers_ = gif_workers(capture_width_, capture_height_, unsigned(usable_cores()));
  sample_factor_ = gif_sample_factor(colors_);
  gif_log().info(
      "[gif-encoder] init: capture={}x{} → out={}x{} ({}px) capture_fps={} target_fps={} "
      "scale={}% colors={} workers={} max_duration={}ms output={}",
      capture_width_, capture_height_, out_width_, out_height_,
      std::uint64_t(out_width_) * out_height_, config.fps, target_fps_, scale_, colors_, workers_,
      config.max_duration_ms, config.output_path.string());

  next_due_us_.reset();
  queued_ = 0;
  previous_frame_.reset();
  // Fresh shared objects for each recording keep a writer from an earlier one apart from this
  // one's flags and counts.
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  stats_ = std::make_shared<FrameStats>();
  end_us_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  output_path_ = config.output_path;
  frame_pool_ = config.frame_pool;

  auto opened =
      platform::open_gif_stream(config.output_path, static_cast<std::uint16_t>(out_width_),
                                static_cast<std::uint16_t>(out_height_));
  if (!opened) return EncoderError::encode(opened.error());
  auto [tok_tx, tok_rx] = TokenChannel::make(workers_);
  auto [res_tx, res_rx] = ResultChannel::make(0);
  auto slot = std::make_shared<WriterSlot>();
  // The senders become members only once the thread runs, so a first init that fails leaves
  // push_video_frame reporting an uninitialised encoder.
  try {
    writer_thread_ = std::thread([slot, results = std::move(res_rx), tokens = std::move(tok_rx),
                                  stream = std::move(*opened), cancelled = cancelled_,
                                  delay = delay_cs_, end = end_us_]() mutable {
      pthread_setname_np(pthread_self(), "gif-writer");
      // An exception leaving the thread function would end the process; it is recorded for
      // finalize instead.
      try {
        slot->outcome = run_gif_writer(std::move(results), std::move(tokens), std::move(stream),
                                       std::move(cancelled), delay, std::move(end));
      } catch (...) {
        slot->panicked = true;
      }
    });
  } catch (const std::system_error& e) {
    return EncoderError::encode(std::string("spawn writer: ") + e.what());
  }
  writer_slot_ = std::move(slot);
  ticket_tx_ = std::move(tok_tx);
  result_tx_ = std::move(res_tx);
  return {};
}

// Blocks the caller while the token channel is full, which slows the capture down to the speed of
// the jobs and the writer.
EncoderStatus GifEncoder::push_video_frame(VideoFrame frame) {
  // The captured buffer goes back to the capture once this call is done with it.
  struct GiveBack {
    std::vector<std::uint8_t>& px;
    const std::shared_ptr<FramePool>& pool;
    ~GiveBack() {
      if (pool) pool->give(std::move(px));
    }
  } give_back{frame.pixels, frame_pool_};
  const std::uint64_t t = frame.timestamp_us;
  if (!gif_admit(next_due_us_, interval_us_, t)) return {};
  if (!ticket_tx_) return EncoderError::encode("encoder not initialized");
  if (!ticket_tx_.send(GifToken{})) return EncoderError::encode("writer thread gone");
  if (!result_tx_) return EncoderError::encode("encoder not initialized");
  // Numbered only after the token is accepted, so a failed push leaves no hole in the sequence.
  const std::uint64_t seq = queued_++;
  auto& px = frame.pixels;
  // Swaps the first and third channel in place, giving the R, G, B, A order the jobs expect.
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) std::swap(px[i], px[i + 2]);
  const bool right_size = px.size() == std::size_t(capture_width_) * capture_height_ * 4;
  auto scaled =
      std::make_shared<std::vector<std::uint8_t>>(std::size_t(out_width_) * out_height_ * 4);
  // The size is checked first because the scaler is told the capture dimensions, not the buffer's
  // length.
  if (!right_size || !scaler_.scale(px.data(), capture_width_, capture_height_, scaled->data(),
                                    out_width_, out_height_)) {
    previous_frame_.reset();
    // An empty result fills this number's place so that the writer can move past it.
    QuantizedFrame skipped;
    skipped.seq = seq;
    skipped.pts_us = t;
    result_tx_.send(std::move(skipped));
    return {};
  }
  RgbaBuffer current = std::move(scaled);
  // The job takes the old previous_frame_ before it is replaced below. Two jobs may read one
  // picture at the same time, which works because the buffers are const and shared.
  FrameJob job{result_tx_, current, stats_, seq, t,
               previous_frame_, colors_, out_width_, out_height_, sample_factor_};
  previous_frame_ = current;
  // On the program's worker pool; the writer's tokens bound how many are queued at once.
  tasks().spawn([job = std::move(job)]() mutable { encode_frame(std::move(job)); });
  if (queued_ % 30 == 0)
    gif_log().debug("[gif-encoder] queued #{} pts={}us workers={}", queued_, t, workers_);
  return {};
}

EncoderStatus GifEncoder::finalize() {
  if (!output_path_) return EncoderError::finalize("init not called");
  // Must precede the join: the writer waits for results as long as this encoder holds a sender.
  release_senders();
  std::uint64_t written = 0;
  if (writer_thread_.joinable()) {
    writer_thread_.join();
    auto slot = std::move(writer_slot_);
    if (slot->panicked || !slot->outcome) return EncoderError::finalize("writer thread panicked");
    if (!slot->outcome->ok()) return EncoderError::encode(slot->outcome->error());
    written = **slot->outcome;
  }
  std::error_code ec;
  // The file was opened in init, so an empty recording has one to remove.
  if (written == 0) {
    std::filesystem::remove(*output_path_, ec);
    return EncoderError::finalize("no frames captured");
  }
  auto size = std::filesystem::file_size(*output_path_, ec);
  // The size is only logged; failing to read it does not fail the recording.
  if (ec) size = 0;
  gif_log().info(
      "[gif-encoder] finalize OK (delta): {} frames (full={} delta={} still={}) → {}x{} colors={} "
      "→ "
      "file_size={} bytes → {}",
      written, stats_->full.load(), stats_->delta.load(), stats_->still.load(), out_width_,
      out_height_, colors_, std::uint64_t(size), output_path_->string());
  return {};
}

EncoderStatus GifEncoder::cancel() {
  // Set before the senders go, so that the writer does not write its pending frame on the way out.
  cancelled_->store(true);
  release_senders();
  // Joining first means the stream is closed before the file is removed.
  if (writer_thread_.joinable()) writer_thread_.join();
  writer_slot_.reset();
  if (output_path_) {
    std::error_code ec;
    std::filesystem::remove(*output_path_, ec);
  }
  gif_log().info("[gif-encoder] cancel: aborted (partial file removed)");
  return {};
}

}  // namespace lv::recording
