#pragma once
// The animated-GIF encoder: frames admitted at the target rate, scaled on the caller's
// thread, quantised by jobs on one process-wide data-parallel pool, and written in capture
// order by the thread "gif-writer" as a looping GIF89a file whose later frames are, where
// little changed, small transparent patches over the previous picture.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/recording_media.h"
#include "recording/encoder.h"
#include "recording/encoders/channel.h"

namespace lv::recording {

// Counts of the frames the jobs made.
struct FrameStats {
  std::atomic<std::uint64_t> full{0}, delta{0}, still{0};
};

// One encoded frame; empty indices mark a skipped frame, which is never written.
struct QuantizedFrame {
  std::vector<std::uint8_t> indices;
  std::vector<std::uint8_t> palette;  // R, G, B triples
  std::uint64_t seq = 0;
  std::uint64_t pts_us = 0;
  bool transparent = false;
  std::uint8_t transparent_index = 0;
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
};

struct GifToken {};
using RgbaBuffer = std::shared_ptr<const std::vector<std::uint8_t>>;
using ResultChannel = Channel<QuantizedFrame>;
using TokenChannel = Channel<GifToken>;

// The input of one frame job: this frame and the one admitted before it, both RGBA at
// output size.
struct FrameJob {
  ResultChannel::Sender result_tx;
  RgbaBuffer current;
  std::shared_ptr<FrameStats> stats;
  std::uint64_t seq = 0;
  std::uint64_t pts_us = 0;
  RgbaBuffer previous;  // null for the first frame and after a skipped one
  std::uint64_t colors = 256;
  std::uint32_t out_width = 0, out_height = 0;
  std::uint32_t sample_factor = 10;
};

// The frame algorithm: still, changed rectangle or whole frame.
QuantizedFrame quantize_frame(const FrameJob& job);
// Runs quantize_frame, counts it and sends the result (a gone writer is ignored).
void encode_frame(FrameJob job);

// The body of "gif-writer": restores capture order, derives each frame's delay from its
// successor's time stamp (the last frame's from `end_us`, the recording's end, when that is
// set and later than the frame, else `delay_cs`), writes each frame through to the file, and
// closes the stream with the trailer. The frames written, or the first write's failure
// ("write_frame: ...", an encode error's detail).
Result<std::uint64_t> run_gif_writer(ResultChannel::Receiver results, TokenChannel::Receiver tokens,
                                     std::unique_ptr<platform::GifStream> stream,
                                     std::shared_ptr<std::atomic<bool>> cancelled, std::uint16_t delay_cs,
                                     std::shared_ptr<std::atomic<std::uint64_t>> end_us = nullptr);

// The pieces of init, for their tables.
struct GifSize {
  std::uint32_t width, height;
};
GifSize gif_output_size(std::uint32_t capture_w, std::uint32_t capture_h, std::uint32_t scale);
// The picture size of the GIF a configuration records (its quality's scale, or the default's).
GifSize gif_output_size(const EncoderConfig& config);
struct GifTiming {
  std::uint64_t interval_us;
  std::uint16_t delay_cs;
};
GifTiming gif_timing(std::uint32_t target_fps);
std::uint64_t gif_workers(std::uint32_t capture_w, std::uint32_t capture_h, unsigned processors);
std::uint32_t gif_sample_factor(std::uint32_t colors);
// The delays of the written frames in hundredths of a second. They are counted from the
// first frame's time stamp, so that the rounding of one frame is made good by the next ones
// and the frames end where the time stamps do (15 frames a second are 7, 7, 6, 7, 7, 6 …,
// not 7 each): a GIF plays as long as it was recorded. A delay is at least 2 (players show
// shorter ones as 10), the time that costs is taken from the frames after it; a gap longer
// than the longest delay (655.35 s) is cut to it.
class GifDelays {
 public:
  // The delay of the frame at `pts_us` whose successor comes at `next_pts_us`.
  std::uint16_t next(std::uint64_t pts_us, std::uint64_t next_pts_us);

 private:
  std::optional<std::uint64_t> origin_us_;
  std::uint64_t written_cs_ = 0;
};
// Frame admission at the target cadence; true when the frame at `t` is taken.
bool gif_admit(std::optional<std::uint64_t>& next_due_us, std::uint64_t interval_us,
               std::uint64_t t);

class GifEncoder : public RecordingEncoder {
 public:
  GifEncoder() = default;
  // Without finalize or cancel: releases the sending ends and leaves the writer thread to
  // complete the file on its own (it owns everything it touches).
  ~GifEncoder() override;

  EncoderStatus init(const EncoderConfig& config) override;
  EncoderStatus push_video_frame(VideoFrame frame) override;
  EncoderStatus push_audio_samples(AudioChunk) override { return {}; }
  void set_end_time(std::uint64_t end_time_us) override { end_us_->store(end_time_us); }
  EncoderStatus finalize() override;
  EncoderStatus cancel() override;

  std::uint32_t out_width() const { return out_width_; }
  std::uint32_t out_height() const { return out_height_; }
  std::uint64_t workers() const { return workers_; }

  // What the writer thread leaves behind; shared with it.
  struct WriterSlot {
    std::optional<Result<std::uint64_t>> outcome;
    bool panicked = false;
  };

 private:
  std::optional<std::uint64_t> next_due_us_;
  TokenChannel::Sender ticket_tx_;
  ResultChannel::Sender result_tx_;
  std::optional<std::filesystem::path> output_path_;
  std::shared_ptr<FramePool> frame_pool_;  // where a frame's buffer goes once it is scaled
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<FrameStats> stats_ = std::make_shared<FrameStats>();
  std::shared_ptr<std::atomic<std::uint64_t>> end_us_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t interval_us_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t workers_ = 4;
  std::thread writer_thread_;
  std::shared_ptr<WriterSlot> writer_slot_;
  RgbaBuffer previous_frame_;
  std::uint32_t target_fps_ = 15, scale_ = 50, colors_ = 256;
  std::uint32_t capture_width_ = 0, capture_height_ = 0;
  std::uint32_t out_width_ = 0, out_height_ = 0;
  std::uint32_t sample_factor_ = 10;
  std::uint16_t delay_cs_ = 1;
  platform::RgbaScaler scaler_;

  void release_senders();
};

}  // namespace lv::recording
