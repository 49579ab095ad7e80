#pragma once
// What the recording core needs of the rest of the program, as replaceable pieces: the
// recording frame (its window, panel and tracker live in the frame's own code), the preview
// window, the library, the clipboard, events, the desktop's monitors and windows, and the
// capture and audio back-ends. The program gives the real forms when it assembles the area;
// tests give fakes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/new_entry.h"
#include "commands/records.h"
#include "core/guarded.h"
#include "core/result.h"
#include "platform/display.h"
#include "platform/recording_capture.h"
#include "recording/encoder.h"

namespace lv::recording {

using commands::VideoRect;

// The recording frame as the core sees it. The frame's own code implements it over its
// state (rectangle, followed window, flags) and its window; until then a plain holder of
// the values serves (BasicRecordingFrame).
class RecordingFrame {
 public:
  virtual ~RecordingFrame() = default;
  // The frame's rectangle in logical desktop units, none when nothing is selected; an
  // error text ("rect lock: …") when it cannot be read.
  virtual Result<std::optional<VideoRect>> rect() = 0;
  // The followed window, none for a monitor or region ("capture_hwnd lock: …" errors).
  virtual Result<std::optional<std::int64_t>> capture_hwnd() = 0;
  // Shows the recording state in the frame (video_overlay_set_recording).
  virtual void set_recording(bool recording) = 0;
  // Lays the frame out as it stands while recording, or back, announcing nothing: the start
  // has the recording shape on the screen before the capture's first frame.
  virtual void lay_out_for_recording(bool recording) { (void)recording; }
  // While recording: the panel is not whole on the screen (a frame that fills its monitor
  // leaves it out of the recorded pixels, and no other monitor shows it).
  virtual bool panel_hidden() { return false; }
  // The busy flags of the entry flows.
  virtual bool active() = 0;
  virtual bool region_selecting() = 0;
  // The region entry: region_selecting and adjustable become true before the selection.
  virtual void begin_region_selection() = 0;
  // The selection overlay's activation failed: region_selecting becomes false.
  virtual void end_region_selection() = 0;
  // The monitor and window entries: the frame shown for a fixed rectangle (adjustable
  // false), following `window` when given (a new tracker epoch, the tracker started),
  // through the frame's watchdog.
  virtual void show_fixed(VideoRect rect, std::optional<std::int64_t> window) = 0;
  // stop_video_overlay: closes the frame, stopping a running recording first.
  virtual void stop() = 0;
};

// The values alone, without a window: the frame is "shown" by holding them.
class BasicRecordingFrame : public RecordingFrame {
 public:
  Result<std::optional<VideoRect>> rect() override;
  Result<std::optional<std::int64_t>> capture_hwnd() override;
  void set_recording(bool recording) override;
  bool active() override;
  bool region_selecting() override;
  void begin_region_selection() override;
  void end_region_selection() override;
  void show_fixed(VideoRect rect, std::optional<std::int64_t> window) override;
  void stop() override;
  // A selected region (the selection overlay's answer).
  void select_region(VideoRect rect);
  bool recording();

 private:
  struct Values {
    std::optional<VideoRect> rect;
    std::optional<std::int64_t> hwnd;
    bool active = false, recording = false, region_selecting = false, adjustable = false;
  };
  Guarded<Values> v_;
};

// A window's rectangle on the screen in physical pixels.
struct PixelBox {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The GIF values of the settings.
struct GifSettings {
  std::uint32_t fps = 15, resolution = 50, colors = 128;
};


// What a saved recording lost on the way, which its preview tells.
struct RecordingNotes {
  std::uint64_t dropped_frames = 0;
  bool sound_lost = false;
  bool operator==(const RecordingNotes&) const = default;
};
// The preview address's fields for them ("&dropped=12&sound=lost"; empty for none).
std::string preview_notes_query(const RecordingNotes& notes);

struct RecordingHooks {
  // Events to every window (payload as JSON text).
  std::function<void(const std::string& event, const std::string& payload)> emit;
  // Files a finished recording's entry (its file in place, "gif" or "video", capture kind
  // "window", "fullscreen" or "region", with its first picture when at hand) in the library;
  // whether it now has a row.
  std::function<bool(archive::NewEntry)> index_capture;
  // The preview window: a saved recording (path, clipboard outcome, "gif" or "mp4") and a
  // failed one (stage, error text).
  // `uuid` names the recording's library entry, so that the preview's Delete deletes it too.
  // `notes` says what the recording lost on the way (dropped frames, its sound).
  std::function<void(const std::string& path, bool copied, const std::string& kind,
                     std::optional<std::uint64_t> duration_ms, std::optional<std::string> uuid,
                     const RecordingNotes& notes)>
      open_saved_preview;
  std::function<void(const std::string& stage, const std::string& error)> open_failed_preview;
  std::function<Status(const std::string& path)> copy_file_to_clipboard;
  std::function<void()> show_capture_flash;
  // A detached task of the asynchronous run time.
  std::function<void(std::function<void()>)> spawn;
  std::function<Result<std::vector<platform::Monitor>>()> monitors;
  // "E_RECORD_WINDOW_ZERO" or "GetWindowRect: …" on failure.
  std::function<Result<PixelBox>(std::int64_t window)> window_capture_rect;
  // The same rectangle in logical desktop units (the frame's conversion).
  std::function<Result<VideoRect>(std::int64_t window)> window_logical_rect;
  // The application and the title of a window (none where unknown).
  std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(std::int64_t window)> window_source;
  std::function<bool()> check_hw_video_encoder;
  std::function<void()> show_hw_encoder_notice;
  // none when the settings cannot be read ("settings lock: …" answers).
  std::function<Result<GifSettings>()> gif_settings;
  std::function<std::filesystem::path(const std::string& media_kind, std::int64_t created_at_ms)> archive_month_dir;
  std::function<std::filesystem::path(const std::filesystem::path& folder, std::int64_t created_at_ms,
                                      const std::string& ext)>
      unique_archive_path;
  std::function<std::filesystem::path()> fallback_folder;
  std::function<Result<std::uint64_t>(const std::filesystem::path&)> free_space;
  std::function<std::unique_ptr<RecordingEncoder>(bool gif)> create_encoder;
  std::function<Result<std::unique_ptr<platform::FrameSource>>(bool window, std::int64_t id)> open_frame_source;
  std::function<Result<std::unique_ptr<platform::AudioLoopback>>()> open_audio;
  // The snapshot and the selection overlay of the region entry; the image capture guard.
  std::function<Status()> precapture_screen;
  std::function<void()> activate_video_region_overlay;
  std::function<bool()> image_capture_busy;
  // Hides the preview window when it exists.
  std::function<void()> hide_preview;
  // Whether the interface is English (else Korean).
  std::function<bool()> english;
};

// What the recording core is given when it is assembled: the hooks and the frame it talks to.
struct RecordingPorts {
  RecordingHooks hooks;
  // A test may put another frame in place while nothing records.
  Guarded<std::shared_ptr<RecordingFrame>> frame;
};
// Keeps the ports with the run's states, where the core's threads and flows read them; the
// first given stays.
void give_recording_ports(RecordingHooks hooks, std::shared_ptr<RecordingFrame> frame);
// The ports given; stops the program when none were.
RecordingPorts& recording_ports();
// The hooks given (empty functions while none were).
const RecordingHooks& hooks();
// The frame given (a BasicRecordingFrame of its own while none was).
std::shared_ptr<RecordingFrame> recording_frame();

}  // namespace lv::recording
