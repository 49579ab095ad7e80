#pragma once
// What the capture session commands use of the other areas: the snapshot, the output steps
// (flash, files, clipboard, toasts), the library, the settings, the windows and the
// screen. The application fills one Services at start; tests fill it with fakes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/new_entry.h"
#include "core/result.h"
#include "imaging/image.h"
#include "platform/display.h"

namespace lv::capture {

// A region cut out of the frozen snapshot: physical pixels and the snapshot's scale.
struct SnapshotRegion {
  imaging::Image image;
  double scale = 1.0;
};

// How the first try of filing a new library entry went: filed; waiting for the library with
// its copy in the library's folder, or only in memory (nothing of it on disk there); or not
// filed at all (the reason is logged).
enum class FilingStart {
  filed,
  waiting,
  waiting_in_memory,
  not_filed
};

// A file written under a new name, and its bytes.
struct SavedPng {
  std::string path;
  std::vector<std::uint8_t> png;
};

// A library image entry as the editor reopens it.
struct LibraryImage {
  std::string path;
  std::optional<std::string> capture_kind;
  std::optional<double> scale_factor;
  std::optional<std::string> source_app, source_title;
};

struct WindowSource {
  std::optional<std::string> app, title;
};

// One window of the window picker: handle, title, window size.
struct WindowItem {
  std::int64_t hwnd = 0;
  std::string title;
  std::uint32_t width = 0, height = 0;
};

struct Services {
  // Snapshot (frozen screen): the region cut of logical (x, y, w, h), or "no snapshot".
  std::function<Result<SnapshotRegion>(double x, double y, double w, double h)> snapshot_region;
  // The whole snapshot's scale, if one is held.
  std::function<std::optional<double>()> snapshot_scale;
  std::function<void(bool through)> overlays_click_through;
  std::function<void()> cloak_overlays;
  std::function<void()> end_video_region_selection;
  std::function<bool()> video_capture_busy;

  // Output.
  std::function<void()> show_capture_flash;
  std::function<Result<SavedPng>(const imaging::Image&, const std::filesystem::path& folder)> save_png_unique;
  std::function<Status(const std::filesystem::path& file, const imaging::Image& img)> write_png;
  // Our own temporary images: RGBA, 0600, created exclusively.
  std::function<Status(const std::filesystem::path& file, const imaging::Image& img)> write_private_png;
  std::function<Status(const std::string& path, bool file_entries)> copy_image_file_to_clipboard;
  // A file just saved, with its bytes and size: nothing is read back (file entries included).
  std::function<Status(const std::string& path, const std::vector<std::uint8_t>& png, std::uint32_t width,
                       std::uint32_t height)>
      copy_saved_png_to_clipboard;
  // Encodes, fills the clipboard and gives back the PNG bytes.
  std::function<Result<std::vector<std::uint8_t>>(const imaging::Image&)> copy_rgba_to_clipboard;
  std::function<Status(const std::string& kind, const std::string& path)> show_toast;
  // The shutter after a capture reached the clipboard or the disk (honours the setting).
  std::function<void()> play_capture_sound;

  // Library.
  // Runs where it is called and logs its failures. An entry that has to wait is not told by
  // the library: the capture's own toast says so (see run_export).
  std::function<FilingStart(archive::NewEntry)> index_capture;
  std::function<void(const std::string& uuid, const std::string& path)> update_export;
  // The live image entry with this uuid; the library's error text otherwise.
  std::function<Result<LibraryImage>(const std::string& uuid)> library_image;

  // Settings.
  std::function<std::string()> edit_mode;  // "separate_window", "in_place", "hybrid", "instant_save"
  std::function<std::string()> save_folder;
  std::function<bool()> instant_save;
  std::function<std::optional<std::filesystem::path>()> documents_dir;
  std::function<std::filesystem::path()> temp_dir;  // capture_temp_dir

  // A save-file dialog (PNG only) in `folder` with `name` proposed; none when cancelled.
  std::function<Result<std::optional<std::string>>(const std::string& folder, const std::string& name)>
      png_save_dialog;

  // Screen and windows.
  std::function<Result<std::vector<platform::Monitor>>()> monitors;
  std::function<Result<imaging::Image>(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h)>
      copy_screen_rect;
  // One image of a foreign window (none when the window gave no frame).
  std::function<Result<std::optional<imaging::Image>>(std::int64_t hwnd)> grab_window;
  std::function<WindowSource(std::int64_t hwnd)> window_source;
  std::function<Result<std::vector<WindowItem>>()> list_windows;
};

}  // namespace lv::capture
