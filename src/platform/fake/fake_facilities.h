#pragma once
// Fakes of the platform's small facilities (platform/facilities.h) and of the one-shot
// window grab: each answers what the test sets and counts what it was asked.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/facilities.h"
#include "platform/window_grab.h"

namespace lv::platform::fake {

class FakeScale : public ScaleSource {
 public:
  int window_scale() override { return scale.load(); }
  std::atomic<int> scale{1};
};

class FakeCompositing : public Compositing {
 public:
  std::optional<bool> composited(std::chrono::milliseconds) override {
    std::lock_guard<std::mutex> l(m);
    return answer;
  }
  std::mutex m;
  std::optional<bool> answer = true;
};

class FakeFrameSources : public FrameSources {
 public:
  Result<std::unique_ptr<FrameSource>> monitor(std::uint32_t index, MonitorSourceOptions) override {
    std::lock_guard<std::mutex> l(m);
    monitors.push_back(index);
    return err(error);
  }
  Result<std::unique_ptr<FrameSource>> window(std::int64_t w) override {
    std::lock_guard<std::mutex> l(m);
    windows.push_back(w);
    return err(error);
  }
  std::mutex m;
  std::vector<std::uint32_t> monitors;
  std::vector<std::int64_t> windows;
  std::string error = "no frame source in this test";
};

class FakeInput : public SyntheticInput {
 public:
  std::unique_ptr<ScrollDesktop> open_scroll_desktop() override { return nullptr; }
  std::optional<PixelRect> window_bounds(WindowId) override { return std::nullopt; }
};

class FakeRecordingMedia : public RecordingMedia {
 public:
  Result<std::unique_ptr<GifStream>> open_gif(const std::filesystem::path&, std::uint16_t, std::uint16_t) override {
    return err(error);
  }
  Result<std::unique_ptr<Mp4Writer>> open_mp4(const Mp4Settings&) override { return err(error); }
  Result<std::unique_ptr<AudioLoopback>> open_output_loopback() override { return err(error); }
  bool hardware_video_encoder() override { return hardware.load(); }
  std::string error = "no recording media in this test";
  std::atomic<bool> hardware{false};
};

// Message boxes: recorded, answered by `answer` (none: the question waits for `answer_next`).
class FakeMessages : public Messages {
 public:
  struct Box {
    std::string title, text, confirm, cancel;
    bool question = false;
  };
  bool info(const std::string& title, const std::string& text) override {
    std::lock_guard<std::mutex> l(m);
    boxes.push_back({title, text, "", "", false});
    return queued;
  }
  bool question(const std::string& title, const std::string& text, const std::string& confirm,
                const std::string& cancel, std::function<void(bool)> reply) override {
    std::function<void(bool)> now;
    {
      std::lock_guard<std::mutex> l(m);
      boxes.push_back({title, text, confirm, cancel, true});
      if (!queued) return false;
      if (answer) now = std::move(reply);
      else pending.push_back(std::move(reply));
    }
    if (now) now(*answer);
    return true;
  }
  std::vector<Box> shown() {
    std::lock_guard<std::mutex> l(m);
    return boxes;
  }
  std::mutex m;
  std::vector<Box> boxes;
  std::vector<std::function<void(bool)>> pending;
  std::optional<bool> answer;
  bool queued = true;
};

// HTTPS: every request recorded and answered with `answer`.
class FakeHttps : public Https {
 public:
  HttpsAnswer post(const HttpsPost& request) override {
    std::lock_guard<std::mutex> l(m);
    posts.push_back(request);
    return answer;
  }
  HttpsAnswer get(const HttpsGet& request) override {
    std::lock_guard<std::mutex> l(m);
    gets.push_back(request);
    return answer;
  }
  std::mutex m;
  std::vector<HttpsPost> posts;
  std::vector<HttpsGet> gets;
  HttpsAnswer answer = [] {
    HttpsAnswer a;
    a.outcome = HttpsAnswer::Outcome::Failed;
    a.error = "no network in this test";
    return a;
  }();
};

class FakeStorage : public Storage {
 public:
  Result<std::uint64_t> free_space(const std::filesystem::path&) override {
    std::lock_guard<std::mutex> l(m);
    if (!error.empty()) return err(error);
    return bytes;
  }
  std::mutex m;
  std::uint64_t bytes = std::uint64_t(1) << 40;
  std::string error;
};

class FakeGrabber : public WindowGrabber {
 public:
  Result<std::optional<GrabbedFrame>> grab(std::int64_t window, std::chrono::milliseconds) override {
    std::lock_guard<std::mutex> l(m);
    grabbed.push_back(window);
    if (!error.empty()) return err(error);
    return frame;
  }
  std::mutex m;
  std::vector<std::int64_t> grabbed;
  std::optional<GrabbedFrame> frame;
  std::string error;
};

}  // namespace lv::platform::fake
