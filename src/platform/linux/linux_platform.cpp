/*
 * Gathers the Linux implementations of the platform's interfaces into one Platform value.
 * Facilities with a factory of their own are placed in it directly; for the others, small adapter
 * classes turn interface calls into calls of free functions. Those adapters hold no state, except
 * the OCR one, which creates its engine on demand and keeps it behind a mutex for later calls.
 */
#include "platform/linux/linux_platform.h"

#include <mutex>

#include "core/paths.h"
#include "platform/compositing.h"
#include "platform/gpu.h"
#include "platform/linux/window_grab_xcomposite.h"
#include "platform/message.h"
#include "platform/snapshot_services.h"

namespace lv::platform {

// The X11 and AT-SPI services (platform/linux).

namespace {

class LinuxCompositing final : public Compositing {
 public:
  std::optional<bool> composited(std::chrono::milliseconds timeout) override { return screen_composited(timeout); }
};

class LinuxFrames final : public FrameSources {
 public:
  Result<std::unique_ptr<FrameSource>> monitor(std::uint32_t index, MonitorSourceOptions options) override {
    return open_monitor_source(index, options);
  }
  Result<std::unique_ptr<FrameSource>> window(std::int64_t w) override { return open_window_source(w); }
};

class LinuxInput final : public SyntheticInput {
 public:
  // The qualifier is needed: the plain name would find this method first, and it would call itself
  // without end.
  std::unique_ptr<ScrollDesktop> open_scroll_desktop() override { return platform::open_scroll_desktop(); }
  std::optional<PixelRect> window_bounds(WindowId w) override { return scroll_window_bounds(w); }
};

class LinuxRecording final : public RecordingMedia {
 public:
  Result<std::unique_ptr<GifStream>> open_gif(const std::filesystem::path& path, std::uint16_t width,
                                              std::uint16_t height) override {
    return open_gif_stream(path, width, height);
  }
  Result<std::unique_ptr<Mp4Writer>> open_mp4(const Mp4Settings& settings) override {
    return open_mp4_writer(settings);
  }
  Result<std::unique_ptr<AudioLoopback>> open_output_loopback() override { return open_default_output_loopback(); }
  bool hardware_video_encoder() override { return check_hw_video_encoder(); }
};

// Loads lumivane-ocr.so at the first question, as a start must not relocate Tesseract.
class LazyOcr final : public OcrPlatform {
 public:
  // Like the other forwarding calls, this holds the mutex only while real() fetches the object.
  // The work itself runs unlocked, so a long recognition does not keep other threads from getting
  // at the engine.
  Result<std::shared_ptr<OcrEngine>> profile_engine() override { return real().profile_engine(); }
  Result<std::vector<std::string>> language_tags() override { return real().language_tags(); }
  std::shared_ptr<OcrEngine> engine_for(const std::string& tag) override { return real().engine_for(tag); }
  Result<std::shared_ptr<OcrBitmap>> load_bitmap(std::span<const std::uint8_t> bytes) override {
    return real().load_bitmap(bytes);
  }
  void release_thread_engines() override {
    // Nothing to let go of before the module was loaded.
    std::shared_ptr<OcrPlatform> p;
    {
      // Reads the pointer directly, since real() would load the module just to release nothing.
      // The copy keeps the object alive, and the call below runs without the lock.
      std::lock_guard<std::mutex> l(m_);
      p = p_;
    }
    if (p) p->release_thread_engines();
  }

 private:
  // Creation happens under the lock, so two threads that ask first at the same moment share one
  // object. The reference stays valid after the lock is gone because p_, once set, is not replaced
  // for the life of this object. If the creation throws, p_ stays empty and the next call tries
  // again.
  OcrPlatform& real() {
    std::lock_guard<std::mutex> l(m_);
    if (!p_) p_ = make_tesseract_ocr();
    return *p_;
  }
  // Guards the pointer p_ only, not the calls made through it.
  std::mutex m_;
  std::shared_ptr<OcrPlatform> p_;
};

class LinuxMessages final : public Messages {
 public:
  bool info(const std::string& title, const std::string& text) override { return post_info_message(title, text); }
  bool question(const std::string& title, const std::string& text, const std::string& confirm,
                const std::string& cancel, std::function<void(bool)> answer) override {
    return post_question(title, text, confirm, cancel, std::move(answer));
  }
};

class LinuxStorage final : public Storage {
 public:
  Result<std::uint64_t> free_space(const std::filesystem::path& folder) override {
    // Qualified for the same reason as the scroll desktop above: the method has the name of the
    // function it forwards to.
    return platform::free_space(folder);
  }
};

}  // namespace

// The display information and the screen's own scale entry get the same source, so both follow one
// published value. The window service is moved in, as nothing here needs it afterwards.
Platform make_linux_platform(std::shared_ptr<WindowService> own, std::shared_ptr<ScaleSource> scale) {
  // Designated initializers must keep the order in which the members are declared, and they are
  // evaluated in that order, so a new facility has to go in at its declared place.
  return Platform{
      .screen = {.display = make_xcb_display_info(scale),
                 .copier = make_xcb_screen_copier(),
                 .scale = scale,
                 .compositing = std::make_shared<LinuxCompositing>(),
                 .frames = std::make_shared<LinuxFrames>()},
      .windows = {.own = std::move(own),
                  .others = make_xcb_window_directory(),
                  .elements = make_atspi_element_finder(),
                  .grabber = std::shared_ptr<WindowGrabber>(linux_x11::make_window_grabber()),
                  .hotkeys = make_x11_hotkeys(),
                  .input = std::make_shared<LinuxInput>()},
      .media = {.sound = make_system_sound_player(),
                .recording = std::make_shared<LinuxRecording>(),
                .ocr = std::make_shared<LazyOcr>()},
      .desktop = {.clipboard = make_system_clipboard(),
                  .opener = make_system_opener(),
                  .trash = make_system_trash(),
                  .dialogs = make_gtk_dialogs(),
                  .messages = std::make_shared<LinuxMessages>(),
                  .tray = make_sni_tray(),
                  .autostart = make_xdg_autostart(paths::executable(), {"--autostart"}),
                  .https = make_system_https(),
                  .storage = std::make_shared<LinuxStorage>()},
  };
}

}  // namespace lv::platform
