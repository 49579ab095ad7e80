#include "recording/encoders/mp4_encoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "platform/gpu.h"

namespace lv::recording {

namespace {
auto& mp4_log() { return log::target("screen_capture_lib::encoders::windows_mf"); }
constexpr std::uint64_t kGapFillUs = 150'000;
constexpr std::uint64_t kSilencePieceUs = 500'000;
constexpr std::uint64_t kTailFillUs = 100'000;
// How far the sound may lag the picture before the track goes on silent: the muxer holds the
// picture back until it has the sound of the same moment, and what it holds is not yet in
// the file (a crash would lose it).
constexpr std::uint64_t kAudioLagUs = 1'000'000;
}  // namespace

EncoderStatus WindowsMfEncoder::init(const EncoderConfig& config) {
  audio_cursor_us_ = 0;
  silence_total_us_ = 0;
  audio_next_sample_.reset();
  if (config.sample_rate == 0) return EncoderError::init("audio sample_rate 0");
  platform::Mp4Settings s;
  s.path = config.output_path;
  s.width = config.width;
  s.height = config.height;
  s.fps = config.fps == 0 ? 1 : config.fps;
  s.bitrate = config.bitrate;
  s.audio = config.audio;
  s.sample_rate = config.sample_rate;
  s.audio_bitrate = config.audio_bitrate;
  s.video = video_choice_ ? *video_choice_
                          : platform::preferred_h264_encoder(
                                platform::probe_hw_encoders(platform::real_hw_probe_env()));
  auto opened = platform::open_mp4_writer(s);
  if (!opened) return EncoderError::init(opened.error());
  writer_ = std::move(*opened);
  audio_enabled_ = config.audio;
  config_ = config;
  return {};
}

EncoderStatus WindowsMfEncoder::push_video_frame(VideoFrame frame) {
  if (!writer_) return EncoderError::encode("not initialized");
  if (!config_) return EncoderError::encode("no config");
  const std::uint64_t expected = std::uint64_t(config_->width) * config_->height * 4;
  if (frame.pixels.size() != expected)
    return EncoderError::encode(fmt::format("frame size mismatch: expected {} (={}x{}x4), got {}",
                                            expected, config_->width, config_->height,
                                            frame.pixels.size()));
  // Each frame takes the nearest place of the recording's frame rate counted from the first
  // frame, the next free one when that is taken (the muxer takes only increasing times): the
  // capture waking a few milliseconds late or early on a busy machine does not put two frames
  // into one frame's time, which players that count frames at the nominal rate (ffmpeg) take
  // for time going backwards. Places that got no frame (ticks the capture missed) get the
  // frame before them again: the web view's media source counts a frame as lasting about one
  // frame whatever the file says, and a longer frame left a hole in what it holds, where the
  // playing stopped.
  std::uint64_t t = frame.timestamp_us;
  std::uint64_t place = 0;
  if (config_->fps > 0) {
    if (!grid_origin_us_) grid_origin_us_ = t;
    const std::uint64_t from_first = t > *grid_origin_us_ ? t - *grid_origin_us_ : 0;
    place = (from_first * config_->fps + 500'000) / 1'000'000;
    if (held_ && place <= held_place_) place = held_place_ + 1;
    t = place_time(place);
  } else if (held_ && t <= held_time_us_) {
    t = held_time_us_ + 1;
  }
  if (held_) {
    VideoFrame prev = std::move(*held_);
    held_.reset();
    auto written = write_held(prev, t);
    if (config_->frame_pool) config_->frame_pool->give(std::move(prev.pixels));
    if (!written) return EncoderError::encode("WriteSample: " + written.error());
  }
  held_place_ = place;
  max_time_us_ = std::max(max_time_us_, t);
  held_ = std::move(frame);
  held_time_us_ = t;
  if (audio_enabled_ && t > audio_cursor_us_ + kAudioLagUs) {
    // No sound yet (a sound server's first moments) or no more (it went away): silence up to
    // a second behind the picture; sound that comes later fills the rest of its gap itself.
    const std::uint64_t from = audio_cursor_us_, to = t - kAudioLagUs;
    if (auto e = write_silence(from, to); !e) return EncoderError::encode(e.error());
    silence_total_us_ += to - from;
    audio_cursor_us_ = *audio_next_sample_ * 1'000'000 / config_->sample_rate;
  }
  return {};
}

std::uint64_t WindowsMfEncoder::place_time(std::uint64_t place) const {
  const std::uint64_t fps = config_->fps;
  return *grid_origin_us_ + (place * 1'000'000 + fps / 2) / fps;
}

Status WindowsMfEncoder::write_held(const VideoFrame& held, std::uint64_t until_us) {
  if (config_->fps == 0 || !grid_origin_us_)
    return writer_->write_video(held.pixels.data(), held_time_us_, std::max<std::uint64_t>(until_us - held_time_us_, 1));
  std::uint64_t place = held_place_ + 1;
  std::uint64_t at = place_time(place);
  if (at >= until_us) return writer_->write_video(held.pixels.data(), held_time_us_, until_us - held_time_us_);
  if (auto e = writer_->write_video(held.pixels.data(), held_time_us_, at - held_time_us_); !e) return e;
  // Its picture again at each place up to the next frame (the last one lasting to it).
  while (at < until_us) {
    const std::uint64_t next = std::min(place_time(place + 1), until_us);
    if (auto e = writer_->write_video(nullptr, at, next - at); !e) return e;
    ++repeated_frames_;
    ++place;
    at = next;
  }
  return Status::success();
}

Status WindowsMfEncoder::write_silence(std::uint64_t from_us, std::uint64_t to_us) {
  const std::uint64_t rate = config_->sample_rate;
  std::uint64_t cursor = from_us;
  while (cursor < to_us) {
    const std::uint64_t piece = std::min(to_us - cursor, kSilencePieceUs);
    const std::size_t frames = static_cast<std::size_t>(piece * rate / 1'000'000);
    if (frames == 0) break;
    std::vector<std::int16_t> zeros(frames * 2, 0);
    auto written = write_audio_sample(zeros.data(), frames, cursor);
    if (!written) return err(written.error());
    cursor += std::max<std::uint64_t>(*written, 1);
  }
  return Status::success();
}

Result<std::uint64_t> WindowsMfEncoder::write_audio_sample(const std::int16_t* samples, std::size_t frames,
                                                           std::uint64_t time_us) {
  const std::uint64_t rate = config_->sample_rate;
  // The first piece places the track on the clock; every later one follows on.
  const std::uint64_t at = audio_next_sample_ ? *audio_next_sample_ : time_us * rate / 1'000'000;
  if (auto e = writer_->write_audio(samples, frames, at); !e) return err("audio WriteSample: " + e.error());
  audio_next_sample_ = at + frames;
  return std::uint64_t(frames) * 10'000'000 / rate / 10;
}

EncoderStatus WindowsMfEncoder::push_audio_samples(AudioChunk chunk) {
  if (!audio_enabled_) return {};
  if (!writer_) return EncoderError::encode("not initialized");
  if (!config_) return EncoderError::encode("no config");
  if (chunk.samples.empty()) return {};
  const std::uint64_t rate = config_->sample_rate;
  const std::uint64_t gap = chunk.pts_us > audio_cursor_us_ ? chunk.pts_us - audio_cursor_us_ : 0;
  std::uint64_t cursor = audio_cursor_us_;
  // The track begins with the picture: sound that comes later starts with silence.
  if (gap >= kGapFillUs || (!audio_next_sample_ && gap > 0)) {
    if (mp4_log().should_log(spdlog::level::info))
      mp4_log().info("[audio] gap-fill: {}ms 무음 삽입 at {}ms (loopback 무음 구간 — A/V 싱크 보정)",
                     gap / 1000, audio_cursor_us_ / 1000);
    std::uint64_t remaining = gap;
    while (remaining > 0) {
      const std::uint64_t piece = std::min(remaining, kSilencePieceUs);
      const std::uint64_t units = piece * rate;
      if (units < 1'000'000) break;
      const std::size_t frames = static_cast<std::size_t>(units / 1'000'000);
      std::vector<std::int16_t> zeros(frames * 2, 0);
      auto written = write_audio_sample(zeros.data(), frames, cursor);
      if (!written) return EncoderError::encode(written.error());
      const std::uint64_t d = *written;
      cursor += d;
      remaining -= std::min(remaining, std::max<std::uint64_t>(d, 1));
    }
    silence_total_us_ += gap;
  }
  // A chunk that starts early, or within 150 ms of the cursor, follows on at the cursor.
  const std::uint64_t at = audio_next_sample_ ? cursor : chunk.pts_us;
  if (auto written = write_audio_sample(chunk.samples.data(), chunk.samples.size() / 2, at); !written)
    return EncoderError::encode(written.error());
  audio_cursor_us_ = *audio_next_sample_ * 1'000'000 / rate;
  max_time_us_ = std::max(max_time_us_, audio_cursor_us_);
  return {};
}

EncoderStatus WindowsMfEncoder::finalize() {
  if (silence_total_us_ != 0 && mp4_log().should_log(spdlog::level::info))
    mp4_log().info("[audio] gap-fill 총 {}ms (loopback 무음 구간 보정 — A/V 싱크)",
                   silence_total_us_ / 1000);
  if (!writer_) return {};
  // The sound lasts as long as the picture: a stream that ended early (its server went away)
  // or delivered nothing goes on silent to the end.
  if (audio_enabled_ && config_) {
    const std::uint64_t end = std::max(max_time_us_, end_time_us_);
    const std::uint64_t rate = config_->sample_rate;
    std::uint64_t cursor = audio_next_sample_ ? *audio_next_sample_ * 1'000'000 / rate : 0;
    if (end > cursor + kTailFillUs) {
      if (mp4_log().should_log(spdlog::level::info))
        mp4_log().info("[audio] tail-fill: {}ms 무음 at {}ms (소리 스트림이 영상보다 먼저 끝남)", (end - cursor) / 1000,
                       cursor / 1000);
      if (auto e = write_silence(cursor, end); !e) return EncoderError::encode(e.error());
    }
  }
  if (held_) {
    // The last frame lasts to the end (at least a frame), its picture repeated as above.
    const std::uint64_t rate = config_ ? (config_->fps == 0 ? 1 : config_->fps) : 30;
    const std::uint64_t frame_us = 1'000'000 / rate;
    const std::uint64_t end = std::max({max_time_us_, end_time_us_, held_time_us_ + frame_us});
    VideoFrame last = std::move(*held_);
    held_.reset();
    if (auto e = write_held(last, end); !e) return EncoderError::encode("final WriteSample: " + e.error());
  }
  if (repeated_frames_ != 0 && mp4_log().should_log(spdlog::level::info))
    mp4_log().info("[recording-encoder] {} frames repeated at ticks the capture missed", repeated_frames_);
  auto writer = std::move(writer_);
  if (auto e = writer->finish(); !e) return EncoderError::finalize("Finalize: " + e.error());
  return {};
}

EncoderStatus WindowsMfEncoder::cancel() {
  writer_.reset();
  held_.reset();
  if (config_) {
    std::error_code ec;
    std::filesystem::remove(config_->output_path, ec);
  }
  return {};
}

}  // namespace lv::recording
