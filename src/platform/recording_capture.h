#pragma once
// What a recording reads from the desktop: the pictures of one monitor or one window, the
// sound the computer plays, and the free space of a folder's volume. Plain types only.
// Linux: an XCB connection of the capture thread's own (MIT-SHM crops of the root for a
// monitor, the X Composite pixmap of a window's frame, the pointer from XFixes), a
// PulseAudio record stream on the default sink's monitor source (in lumivane-media.so),
// statvfs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace lv::platform {

// The item's state at one tick.
struct SourcePoll {
  enum class Kind {
    Ready,   // width x height is the item's size now
    Skip,    // nothing this tick (a window being resized)
    Closed,  // the item went away (window destroyed, monitor output gone)
    Failed,  // the source cannot go on; `error` says why
  };
  Kind kind = Kind::Ready;
  std::uint32_t width = 0, height = 0;
  std::string error;
};

// One grabbed box: BGRA with alpha 255 and the pointer drawn in, `stride` bytes a row. The
// bytes stay valid until the next call on the source.
struct SourcePixels {
  SourcePoll::Kind kind = SourcePoll::Kind::Ready;
  const std::uint8_t* bgra = nullptr;
  std::size_t stride = 0;
  std::string error;
};

// The pictures of one monitor or one window; used by one thread (the capture thread).
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Takes the pending events and answers the item's current size.
  virtual SourcePoll poll() = 0;
  // The box x, y, w, h inside the item (within the size poll answered).
  virtual SourcePixels grab(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) = 0;
};

// How a monitor source reads the screen: MIT-SHM when the server offers it (GetImage when it
// is refused), or GetImage from the start, so the fallback can be measured against it.
struct MonitorSourceOptions {
  bool shared_memory = true;
};
// The monitor at `index` of the RandR monitor list, in the order display_info() lists them.
Result<std::unique_ptr<FrameSource>> open_monitor_source(std::uint32_t index, MonitorSourceOptions options = {});
// The top-level frame of the client window `window`.
Result<std::unique_ptr<FrameSource>> open_window_source(std::int64_t window);

// The default output device's loopback: what the computer plays.
enum class SampleFormat {
  I16,
  F32,
  Other
};
struct AudioDevice {
  std::string name;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  SampleFormat format = SampleFormat::I16;
  std::string format_name;  // "s16le", "float32le", ...
};

class AudioLoopback {
 public:
  // Dropping stops the stream and releases the device.
  virtual ~AudioLoopback() = default;
  virtual const AudioDevice& device() const = 0;
  // Opens the record stream in the device's format; `on_data` then receives interleaved
  // buffers (samples of the device format, `count` values) on the audio layer's thread, with
  // the latest instant their first sample can have been played (from its arrival: late by
  // however long the delivery took, never early),
  // `on_error` its stream errors (a server that went away among them).
  using DataCallback =
      std::function<void(const void* data, std::size_t count, std::chrono::steady_clock::time_point first_sample_at)>;
  virtual Status open(DataCallback on_data, std::function<void(const std::string&)> on_error) = 0;
  // Starts the opened stream.
  virtual Status play() = 0;
};

// The error is "no default output device (스피커 없음)" without a server or sink, and
// "recording unavailable: cannot load lumivane-media.so: …" without the media module (which
// holds the PulseAudio client, loaded by the first call).
Result<std::unique_ptr<AudioLoopback>> open_default_output_loopback();

// Bytes free for an unprivileged user on the volume of `folder`.
Result<std::uint64_t> free_space(const std::filesystem::path& folder);

}  // namespace lv::platform
