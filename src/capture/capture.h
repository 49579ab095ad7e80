#pragma once
// The capture session commands: a confirmed region, the editor session, completion from
// PNG bytes or raw pixels, copies and crops of the snapshot, saving through a dialog, and
// window, monitor and all-monitor captures. Every still image goes through
// after_capture_dispatch, which saves it at once or opens the editor; whatever finishes an
// image (save, clipboard, sound, toast, library) is one run of the export (capture/export.h).
// One file per job: region.cpp (the region and the dispatcher), session.cpp (the editor
// session), completion.cpp (the pages' finishing commands), grabs.cpp (window and monitors).
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/editor_session.h"
#include "capture/export.h"
#include "capture/inplace_anns.h"
#include "capture/services.h"
#include "core/result.h"
#include "core/shared_states.h"
#include "core/task_runtime.h"
#include "platform/windows.h"

namespace lv::capture {

// The hand-off of a finished still image to the dispatcher.
struct Handoff {
  imaging::Image image;  // RGBA, physical pixels
  double scale = 1.0;
  std::optional<std::string> initial_anns;
  std::optional<std::string> source_app, source_title;
  std::string capture_kind;
};

// The in-place bar's crop files in the capture temporary folder: "inplace_crop_<ms>.png".
inline constexpr const char* kCropFilePrefix = "inplace_crop_";
// Removes the crop files a run before this one left in `dir` (regular files and links only,
// nothing beneath); answers how many went.
std::size_t remove_crop_leftovers(const std::filesystem::path& dir);

class CaptureCommands {
 public:
  CaptureCommands(Services services, std::shared_ptr<CaptureInProgress> guard,
                  std::shared_ptr<EditorState> editor,
                  std::shared_ptr<platform::WindowService> windows);
  ~CaptureCommands();

  // The services the commands were built with, for the areas that finish their captures the
  // same way (the scrolling capture).
  const Services& services() const { return s_; }

  // Region confirmation and dispatch.
  Status confirm_capture(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
  Status after_capture_dispatch(Handoff h);
  void cancel_capture();

  // Editor session. `caller` is the label of the calling window.
  Status open_editor_from_inplace(double x, double y, double w, double h, std::string anns);
  Result<std::string> get_editor_image_path(const std::string& caller);  // JSON object
  void set_editor_dirty(const std::string& caller, bool dirty);
  // From the text-recognition result window, an editor with unsaved changes stays open.
  void close_editor(const std::string& caller);
  void cancel_editor();
  // Empties the editor state and hands back the session it held (the flows that start over
  // an open editor close its window themselves).
  std::optional<EditorSession> take_editor_session();
  // The open session's library uuids (filed, then reopened-from); none when the state is busy.
  std::optional<std::vector<std::string>> try_editor_uuids();
  // Reopens a library image in a new editor session, replacing an open editor when it has
  // no unsaved changes or when `force` is set.
  Status open_capture_in_editor(const std::string& uuid, bool force);
  // The editor window's "destroyed" event.
  void editor_window_destroyed(const std::string& label);

  // Completion.
  Result<std::optional<std::string>> complete_capture(const std::string& caller,
                                                      std::vector<std::uint8_t> png, bool save_file);
  Status complete_capture_rgba(const std::map<std::string, std::string>& headers,
                               const std::string& body, bool raw_body);
  Status complete_capture_composite(const std::map<std::string, std::string>& headers,
                                    const std::string& body, bool raw_body);
  Status copy_snapshot_region(double x, double y, double w, double h);
  Result<std::string> crop_snapshot_region(double x, double y, double w, double h);
  Result<std::optional<std::string>> save_with_dialog(const std::string& caller,
                                                      std::vector<std::uint8_t> png);

  // Window, monitor and all-monitor captures.
  Status capture_window_by_hwnd(std::int64_t hwnd);
  Result<std::string> list_windows();   // JSON array
  Status grab_full_screen(std::uint64_t monitor_index);
  Status grab_virtual_screen();
  Result<std::string> list_monitors();  // JSON array

  // Waits until the serial library queue is empty (tests, shutdown hand-off).
  void wait_library_idle();

 private:
  // The session as the caller may see it: an editor window that is not the session's own
  // sees no session.
  bool caller_owns_session(const std::string& caller);
  void end_session(bool hide_first);
  Status finish_instant_save(Handoff& h);
  Status open_editor(Handoff& h);
  // The in-place copies: the image on the clipboard, sound, "copy" toast, a new entry.
  Status export_copy(imaging::Image img, double scale);
  // The editor's copy and save and the pages' save: their library entry is the session's
  // (archive_editor_result), made from the page's bytes `png`.
  Result<Exported> export_result(const std::string& caller, const std::vector<std::uint8_t>& png, Export e);
  // Gives the first try's word of a new entry through `pledge` (an entry that exists already
  // gives none).
  void archive_editor_result(const std::string& caller, const std::vector<std::uint8_t>& png,
                             std::uint32_t w, std::uint32_t h, std::optional<std::string> path,
                             FilingPledge pledge = {});
  // The export's pools: detached work is counted, so that the destructor waits for it.
  ExportRunners runners();
  std::optional<double> primary_scale();
  // The crop files of the capture that ends now: the page has drawn them, none is read again.
  void remove_crop_files();
  // Takes the capture guard and reads the monitors; the guard is given back on failure.
  Result<std::vector<platform::Monitor>> take_guard_with_monitors();

  // Runs `job` on `pool` without waiting; the destructor waits for such jobs.
  void detached(ThreadPool& pool, std::function<void()> job);

  Services s_;
  std::shared_ptr<CaptureInProgress> guard_;
  std::shared_ptr<EditorState> editor_;
  std::shared_ptr<platform::WindowService> windows_;
  // Library writes of editor sessions run in order: a later export path never overtakes
  // the filing it updates.
  ThreadPool library_queue_;
  std::mutex inflight_m_;
  std::condition_variable inflight_cv_;
  int inflight_ = 0;
  std::mutex crops_m_;
  std::vector<std::string> crops_;  // crop files written for the capture in progress
};

}  // namespace lv::capture
