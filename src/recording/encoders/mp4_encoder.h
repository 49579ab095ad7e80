#pragma once
// The MP4 encoder (the program knows it by its Windows name; here it writes through FFmpeg):
// H.264 video and optional AAC audio. Each frame is held until the next
// one arrives so that its duration is the real distance to it; long pauses in the sound
// are filled with silence, and so is the sound track while it lags the picture by more than a
// second; at the end the last frame lasts to the end of the recording.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/recording_media.h"
#include "recording/encoder.h"

namespace lv::recording {

class WindowsMfEncoder : public RecordingEncoder {
 public:
  WindowsMfEncoder() = default;
  ~WindowsMfEncoder() override = default;  // frees the writer without a trailer

  EncoderStatus init(const EncoderConfig& config) override;
  EncoderStatus push_video_frame(VideoFrame frame) override;
  EncoderStatus push_audio_samples(AudioChunk chunk) override;
  void set_end_time(std::uint64_t end_time_us) override { end_time_us_ = end_time_us; }
  EncoderStatus finalize() override;
  EncoderStatus cancel() override;
  std::uint64_t frames_filled() const override { return repeated_frames_; }

  // The hardware choice init passes on (tests set the software encoder).
  void set_video_choice(platform::Mp4Video v) { video_choice_ = std::move(v); }
  std::uint64_t audio_cursor_us() const { return audio_cursor_us_; }
  std::uint64_t silence_total_us() const { return silence_total_us_; }

 private:
  // Appends PCM to the audio track; the duration written in µs.
  Result<std::uint64_t> write_audio_sample(const std::int16_t* samples, std::size_t frames, std::uint64_t time_us);
  // Silence on the audio track from `from_us` (its cursor) to `to_us`, in pieces.
  Status write_silence(std::uint64_t from_us, std::uint64_t to_us);

  std::optional<EncoderConfig> config_;
  bool audio_enabled_ = false;
  std::unique_ptr<platform::Mp4Writer> writer_;
  std::optional<VideoFrame> held_;
  std::uint64_t held_time_us_ = 0;
  std::optional<std::uint64_t> grid_origin_us_;  // the first frame's time
  std::uint64_t held_place_ = 0;                 // the held frame's place on the frame grid
  std::uint64_t repeated_frames_ = 0;
  // The time of a place on the frame grid.
  std::uint64_t place_time(std::uint64_t place) const;
  // Writes the held frame, lasting until `until_us`: on the frame grid, its picture again at
  // each place before that.
  Status write_held(const VideoFrame& held, std::uint64_t until_us);
  std::uint64_t max_time_us_ = 0;
  std::uint64_t end_time_us_ = 0;
  std::uint64_t audio_cursor_us_ = 0;
  std::uint64_t silence_total_us_ = 0;
  std::optional<std::uint64_t> audio_next_sample_;  // the audio track's sample clock
  std::optional<platform::Mp4Video> video_choice_;
};

}  // namespace lv::recording
