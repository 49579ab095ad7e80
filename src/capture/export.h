#pragma once
// The export of a finished still image: the one place that says what happens after a
// capture and in which order. A road (an instant save, the editor's copy and save, the
// in-place copies, the save dialog, a scrolling capture) names the steps it wants; the
// export runs them as save, clipboard, sound, library, toast. The road never waits for the
// library; a toast that says the capture is complete waits (at most kToastWaitsForFiling)
// for the first try of its filing, and a capture the library cannot take yet gets the
// library's notice instead.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/services.h"
#include "core/result.h"
#include "imaging/image.h"

namespace spdlog {
class logger;
}

namespace lv::capture {

// The error toast's code for a capture that could not be saved but is on the clipboard.
inline constexpr const char* kSaveFailedOnClipboard = "E_SAVE_FAILED_ON_CLIPBOARD";

// How long a "complete" toast waits for the first try of its capture's filing.
inline constexpr std::chrono::milliseconds kToastWaitsForFiling{1500};

// The word of a new entry's first filing, for the toast that waits for it. The first word
// counts.
class FilingVerdict {
 public:
  void settle(FilingStart s);
  // The word, once said; none when `bound` passed first.
  std::optional<FilingStart> wait_for(std::chrono::milliseconds bound);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<FilingStart> said_;
};

// What a filing job holds to give its word. When the last copy of it goes without one (the
// job dropped, or ended abnormally), the word is `not_filed`, so no toast waits in vain.
class FilingPledge {
 public:
  FilingPledge() = default;
  explicit FilingPledge(std::shared_ptr<FilingVerdict> v);
  void operator()(FilingStart s) const {
    if (hold_ && hold_->verdict) hold_->verdict->settle(s);
  }

 private:
  struct Hold {
    std::shared_ptr<FilingVerdict> verdict;
    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      if (verdict) verdict->settle(FilingStart::not_filed);
    }
  };
  std::shared_ptr<Hold> hold_;
};

// The library's notice for a capture whose filing waits ({kind, path}), or none: "not yet in
// the library" when the capture lies on disk (saved, or its library copy written), "not
// saved" when nothing of it is on disk.
std::optional<std::pair<std::string, std::string>> filing_notice(FilingStart s, const std::optional<std::string>& saved);

// Where the export's work runs, as the road's caller provides it.
struct ExportRunners {
  // Runs work on the blocking pool and waits for it; an abnormal end is an error with its text.
  std::function<Status(std::function<void()>)> block_on;
  // Starts work nobody waits for: on the workers (a toast), on the blocking pool (filing).
  std::function<void(std::function<void()>)> spawn;
  std::function<void(std::function<void()>)> spawn_blocking;
};

// What was written and copied, for the road's answer, its log line and its own filing.
struct Exported {
  std::optional<std::string> path;  // the saved file
  // The bytes written, else those put on the clipboard; a new library entry takes them.
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0, height = 0;
  std::chrono::milliseconds save_time{0}, clipboard_time{0};
};

struct Export {
  imaging::Image image;  // RGBA, physical pixels

  // Save: nothing, a new "Lumivane-…" name in `folder` (created first), or exactly `path`.
  enum class Save {
    None,
    Unique,
    At
  } save = Save::None;
  std::filesystem::path folder;
  std::string path;
  std::string save_error;  // before the reason of a failed save ("save_png: ")
  // A failed save: only the answer, the "error" toast, or the image on the clipboard and
  // the toast that says so (the capture is not lost while it is there).
  enum class SaveFailed {
    Answer,
    ErrorToast,
    KeepOnClipboard
  } save_failed = SaveFailed::Answer;

  // Clipboard: after a save the file (its entries and its image), else the image alone.
  bool clipboard = true;
  // A refusal ends the export with this before the reason; with none it is only logged,
  // as "<tag> clipboard 실패(저장은 정상): <reason>".
  std::optional<std::string> clipboard_error;

  bool sound = true;

  // Toast: its kind ("" for none); a save shows the file's path. Started and not waited
  // for, unless `wait_toast` (only a "copy" toast is shown before the filing's word: it is
  // true whatever the library does; the notice follows it when the capture waits).
  std::string toast;
  bool wait_toast = false;

  // Library: a new entry filed in the background (`entry` carries the kind, scale and
  // source; the export adds the size, the bytes and the pixels), or the road's own filing,
  // which gives its first try's word through the pledge.
  std::optional<archive::NewEntry> entry;
  bool entry_export_path = true;  // the saved path becomes the entry's export path
  std::function<void(const Exported&, FilingPledge)> file;

  // The label of a blocking-pool task of this export that ended abnormally.
  std::string pool_label = "export (blocking launch)";
  spdlog::logger* log = nullptr;  // the road's log target
  std::string tag;                // the road's log tag, "[instant-save]"
};

// Runs the steps `e` asks for, in order; the first failure ends it with its text, after
// what that step owes (the failed save's toast). Nothing after a failure runs.
Result<Exported> run_export(const Services& s, const ExportRunners& run, Export e);

}  // namespace lv::capture
