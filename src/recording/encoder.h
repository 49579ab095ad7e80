#pragma once
// The one interface through which a recording is encoded, its configuration, its error and
// the two messages that carry frames and sound to the encoder thread.
//
// Calling order, kept by every owner: init once, first; then any interleaving of
// push_video_frame and push_audio_samples (each kind in time-stamp order); then
// set_end_time once and finalize once; then discard. cancel replaces set_end_time and
// finalize for an abandoned recording. After a failed init the owner only discards.
// All calls of one encoder come from one thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/result.h"

namespace lv::recording {

class EncoderError {
 public:
  enum class Kind {
    Init,
    Encode,
    Finalize,
    Io
  };

  static EncoderError init(std::string text) { return {Kind::Init, std::move(text)}; }
  static EncoderError encode(std::string text) { return {Kind::Encode, std::move(text)}; }
  static EncoderError finalize(std::string text) { return {Kind::Finalize, std::move(text)}; }
  static EncoderError io(std::error_code ec) { return {Kind::Io, ec.message()}; }

  Kind kind() const { return kind_; }
  // What the kind carries, without its prefix.
  const std::string& detail() const { return detail_; }
  // "init failed: …", "encode failed: …", "finalize failed: …" or "io: …".
  std::string text() const;

 private:
  EncoderError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// Success, or one EncoderError.
using EncoderStatus = StatusOf<EncoderError>;

struct GifQuality {
  std::uint32_t fps = 15;
  std::uint32_t scale = 50;    // percent of the capture size
  std::uint32_t colors = 256;  // palette size
};

// Frame buffers that go round between the capture and the encoder: without it every frame of
// a large screen maps, faults in (the kernel zeroing each page) and unmaps megabytes, which
// costs more than the copy itself and stalls every thread of the process on the unmapping.
class FramePool {
 public:
  explicit FramePool(std::size_t keep) : keep_(keep) {}
  // A buffer of `bytes` bytes (its contents are whatever it held last).
  std::vector<std::uint8_t> take(std::size_t bytes) {
    std::vector<std::uint8_t> v;
    {
      std::lock_guard<std::mutex> l(m_);
      if (!free_.empty()) {
        v = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (v.size() != bytes) v.resize(bytes);
    return v;
  }
  // Makes `count` buffers of `bytes` ready beforehand, so that the first frames of a recording
  // do not wait for fresh memory.
  void fill(std::size_t count, std::size_t bytes) {
    std::lock_guard<std::mutex> l(m_);
    while (free_.size() < std::min(count, keep_)) free_.emplace_back(bytes);
  }
  // A buffer the encoder is done with.
  void give(std::vector<std::uint8_t>&& v) {
    if (v.empty()) return;
    std::lock_guard<std::mutex> l(m_);
    if (free_.size() < keep_) free_.push_back(std::move(v));
  }

 private:
  std::mutex m_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::size_t keep_;
};

struct EncoderConfig {
  std::filesystem::path output_path;
  std::shared_ptr<FramePool> frame_pool;  // where written frames' buffers go back, if set
  std::optional<GifQuality> quality;  // GIF only
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;        // H.264 average, bits per second
  std::uint32_t sample_rate = 0;    // Hz
  std::uint32_t audio_bitrate = 0;  // AAC, bits per second
  std::uint32_t max_duration_ms = 0;
  bool audio = false;
};

// One frame: blue, green, red, alpha bytes, rows top to bottom without gaps, exactly
// width x height x 4 bytes of the recording's configuration.
struct VideoFrame {
  std::vector<std::uint8_t> pixels;
  std::uint64_t timestamp_us = 0;  // since the recording's start instant
};

// Interleaved signed 16-bit stereo at the configuration's sample rate; even, never empty.
struct AudioChunk {
  std::vector<std::int16_t> samples;
  std::uint64_t pts_us = 0;  // same start instant as the frames
};

inline constexpr std::size_t kVideoChannelCapacity = 8;
inline constexpr std::size_t kAudioChannelCapacity = 512;

class RecordingEncoder {
 public:
  // Discarding releases what the encoder still holds without writing the end of the file.
  virtual ~RecordingEncoder() = default;
  virtual EncoderStatus init(const EncoderConfig& config) = 0;
  virtual EncoderStatus push_video_frame(VideoFrame frame) = 0;
  virtual EncoderStatus push_audio_samples(AudioChunk chunk) = 0;
  // The recording's end in microseconds on the frames' time base; 0 means not set.
  virtual void set_end_time(std::uint64_t end_time_us) = 0;
  virtual EncoderStatus finalize() = 0;
  // Stops without completing the file and removes the partial output.
  virtual EncoderStatus cancel() = 0;
  // After finalize: the places of the frame rate the file holds the frame before again at,
  // since no frame came for them (none for an encoder that keeps each frame's own length).
  virtual std::uint64_t frames_filled() const { return 0; }
};

// A GIF encoder (gif true) or an MP4 encoder in their empty states; calls nothing on them.
std::unique_ptr<RecordingEncoder> create_encoder(bool gif);

}  // namespace lv::recording
