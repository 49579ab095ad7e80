#pragma once
// The media back-ends of the recording encoders: the GIF89a stream (giflib), the RGBA
// scaler (libswscale) and the MP4 writer (FFmpeg: libx264 or a hardware H.264 encoder,
// AAC, the mp4 muxer). Plain types only; the libraries stay behind these classes: all but
// giflib in lumivane-media.so, loaded by the first MP4 writer or scaled picture.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

// One image block of a GIF frame.
struct GifImage {
  const std::uint8_t* indices = nullptr;               // width x height palette indices
  const std::vector<std::uint8_t>* palette = nullptr;  // R, G, B triples, 1 … 256 entries
  bool transparent = false;
  std::uint8_t transparent_index = 0;
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  std::uint16_t delay_cs = 0;
};

// A GIF89a file being written through an 8 KiB buffer.
class GifStream {
 public:
  virtual ~GifStream() = default;  // closes like close()
  // Graphic control extension (disposal 1), image descriptor, local colour table padded
  // to a power of two, LZW image data. An error has the writer's text.
  virtual Status write_frame(const GifImage& image) = 0;
  // Trailer, flush, close; failures are not reported. Idempotent.
  virtual void close() = 0;
};

// Creates (truncates) the file and writes the header: "GIF89a", the screen descriptor
// with a two-entry black global table, and the NETSCAPE2.0 loop-for-ever extension.
// Errors: "create output: …", "EGifPutScreenDesc: …", "set_repeat: …".
Result<std::unique_ptr<GifStream>> open_gif_stream(const std::filesystem::path& path, std::uint16_t width,
                                                   std::uint16_t height);

// Bilinear RGBA scaling, alpha filtered like the colours, no cropping. Keeps its set-up
// between calls of the same sizes; one caller at a time, which `threads` helpers share
// each picture with. Without the media module every picture fails.
class RgbaScaler {
 public:
  explicit RgbaScaler(unsigned threads = 1);
  ~RgbaScaler();
  RgbaScaler(const RgbaScaler&) = delete;
  RgbaScaler& operator=(const RgbaScaler&) = delete;
  bool scale(const std::uint8_t* src, std::uint32_t src_w, std::uint32_t src_h, std::uint8_t* dst,
             std::uint32_t dst_w, std::uint32_t dst_h);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The H.264 encoder an MP4 recording asks for; a hardware one that fails to open falls
// back to libx264.
struct Mp4Video {
  enum class Kind {
    Software,
    Vaapi,
    Nvenc
  };
  Kind kind = Kind::Software;
  std::string render_node;  // Vaapi: the /dev/dri render node
};

struct Mp4Settings {
  std::filesystem::path path;
  std::uint32_t width = 0, height = 0, fps = 30, bitrate = 0;
  bool audio = false;
  std::uint32_t sample_rate = 48000, audio_bitrate = 128000;
  Mp4Video video;
};

// An MP4 file with one H.264 track (time base 1/1,000,000) and optionally one AAC track
// (time base 1/sample_rate), fragmented: its index comes first and the media follows in
// fragments of about a second, each written out when complete, so that the file is playable
// up to its last fragment at any moment. Errors are "label: cause (0xHHHHHHHH)" with
// FFmpeg's text.
class Mp4Writer {
 public:
  // Destroying without finish frees everything without writing the trailer (what the last
  // fragment held stays out of the file).
  virtual ~Mp4Writer() = default;
  // One BGRA frame of width x height at `pts_us` lasting `duration_us` (at least 1); pts
  // must increase. Without pixels (null) the last frame's picture again. An error has the
  // cause.
  virtual Status write_video(const std::uint8_t* bgra, std::uint64_t pts_us, std::uint64_t duration_us) = 0;
  // Interleaved stereo frames appended to the audio track; the first call places the
  // track's start at `start_sample` on the sample clock, later calls follow on.
  virtual Status write_audio(const std::int16_t* samples, std::size_t frames, std::uint64_t start_sample) = 0;
  // Drains the encoders, writes the last fragment and the fragment index at the end. An
  // error is "label: cause".
  virtual Status finish() = 0;
};

// Errors are "label: cause (0x…)", or "recording unavailable: cannot load
// lumivane-media.so: …" when the module does not load.
Result<std::unique_ptr<Mp4Writer>> open_mp4_writer(const Mp4Settings& settings);

// What finish_interrupted_mp4 wrote.
struct Mp4Finished {
  std::uint32_t width = 0, height = 0;
  std::uint64_t video_frames = 0;
  std::uint64_t duration_us = 0;  // from the first frame's start to the last frame's end
  bool audio = false;
};
// Writes a recording that a crash cut short (`in`: a file of Mp4Writer's, ending after a
// whole fragment) anew as the new file `out`, in the same form, stream for stream; a sound
// track that ends before the picture (the sound is written up to a second behind it) goes on
// silent to the picture's end, as finish makes it. Errors as open_mp4_writer's.
Result<Mp4Finished> finish_interrupted_mp4(const std::filesystem::path& in, const std::filesystem::path& out);

}  // namespace lv::platform
