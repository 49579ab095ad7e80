#pragma once
// Small pictures and sounds that the encoder tests write: a flat 64×48 frame and a square-wave
// tone, the same for every test program that encodes or recovers a recording.
#include <cstddef>
#include <cstdint>

#include "recording/recording.h"

namespace lv::recording::samples {

inline constexpr std::uint32_t W = 64, H = 48;

// A flat, opaque frame of `shade` at `t`.
inline VideoFrame frame_at(std::uint64_t t, std::uint8_t shade = 100) {
  VideoFrame f;
  f.timestamp_us = t;
  f.pixels.assign(std::size_t(W) * H * 4, shade);
  for (std::size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  return f;
}

// `frames` stereo frames of a square wave at `pts`.
inline AudioChunk tone(std::uint64_t pts, std::size_t frames) {
  AudioChunk c;
  c.pts_us = pts;
  c.samples.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    c.samples[i * 2] = c.samples[i * 2 + 1] = std::int16_t(8000 * ((i / 24) % 2 ? 1 : -1));
  return c;
}

}  // namespace lv::recording::samples
