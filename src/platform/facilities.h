#pragma once
// Small interfaces over what the platform layer offers as free functions: each is one to one
// with those functions, so the program reaches them through its platform object and a test
// through its fake. The Linux forms are platform/linux/linux_platform.cpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/https.h"
#include "platform/recording_capture.h"
#include "platform/recording_media.h"
#include "platform/scroll_desktop.h"

namespace lv::platform {

// The desktop's integer window scale (GDK's, as the web-view runtime publishes it).
class ScaleSource {
 public:
  virtual ~ScaleSource() = default;
  virtual int window_scale() = 0;
};

// The scale the web-view runtime publishes from the main thread, readable from any thread;
// until a value of 1 or more is published, GDK_SCALE is honoured, else 1.
class WindowScale final : public ScaleSource {
 public:
  void publish(int scale) { published_.store(scale >= 1 ? scale : 0); }
  int window_scale() override;

 private:
  std::atomic<int> published_{0};
};

// Whether a compositing manager runs (screen_composited).
class Compositing {
 public:
  virtual ~Compositing() = default;
  // Nullopt without a display or an answer within `timeout`.
  virtual std::optional<bool> composited(std::chrono::milliseconds timeout) = 0;
};

// The pictures a recording reads (open_monitor_source, open_window_source).
class FrameSources {
 public:
  virtual ~FrameSources() = default;
  virtual Result<std::unique_ptr<FrameSource>> monitor(std::uint32_t index, MonitorSourceOptions options) = 0;
  virtual Result<std::unique_ptr<FrameSource>> window(std::int64_t window) = 0;
};

// Injected input and the foreign windows of a scrolling capture (open_scroll_desktop,
// scroll_window_bounds).
class SyntheticInput {
 public:
  virtual ~SyntheticInput() = default;
  // Null when the desktop cannot be reached.
  virtual std::unique_ptr<ScrollDesktop> open_scroll_desktop() = 0;
  virtual std::optional<PixelRect> window_bounds(WindowId w) = 0;
};

// The recording back-ends: the encoders' writers, the system sound and the hardware probe.
class RecordingMedia {
 public:
  virtual ~RecordingMedia() = default;
  virtual Result<std::unique_ptr<GifStream>> open_gif(const std::filesystem::path& path, std::uint16_t width,
                                                      std::uint16_t height) = 0;
  virtual Result<std::unique_ptr<Mp4Writer>> open_mp4(const Mp4Settings& settings) = 0;
  virtual Result<std::unique_ptr<AudioLoopback>> open_output_loopback() = 0;
  virtual bool hardware_video_encoder() = 0;
};

// Non-modal message boxes queued to the main thread (post_info_message, post_question).
class Messages {
 public:
  virtual ~Messages() = default;
  // False when it could not be queued.
  virtual bool info(const std::string& title, const std::string& text) = 0;
  // `answer` runs once on the main thread; false when it could not be queued (it never runs).
  virtual bool question(const std::string& title, const std::string& text, const std::string& confirm,
                        const std::string& cancel, std::function<void(bool)> answer) = 0;
};

// The volumes files are written to (free_space).
class Storage {
 public:
  virtual ~Storage() = default;
  virtual Result<std::uint64_t> free_space(const std::filesystem::path& folder) = 0;
};

}  // namespace lv::platform
