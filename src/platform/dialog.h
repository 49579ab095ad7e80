#pragma once
// Native dialogs the commands open. Calls block the calling thread until the user answers,
// so they are made from the pool for blocking work, never from the main thread; the real
// implementation shows the dialog on the main thread and waits for its answer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

// What the user chose in a file or folder dialog.
struct FolderChoice {
  enum class Outcome {
    Cancelled,
    Chosen,
    NotLocal
  };
  Outcome outcome = Outcome::Cancelled;
  std::string path;   // Chosen: the folder's local path
  std::string error;  // NotLocal: why the choice has no local path
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A folder picker starting in `start_folder` (ignored when empty or missing), without
  // title, owner or filter. An error when the dialog cannot be shown at all.
  virtual Result<FolderChoice> pick_folder(const std::string& start_folder) = 0;
  // A save-file dialog with the one filter "PNG Image" (*.png), starting in `start_folder`
  // with `file_name` proposed, asking before it replaces a file. Fails like pick_folder.
  virtual Result<FolderChoice> save_png(const std::string& start_folder, const std::string& file_name) = 0;

  // A message box over the window `parent` (an X11 window id, 0: none) with the buttons in
  // order; the index of the pressed one, nullopt when it was closed without one. An error
  // when it cannot be shown.
  struct Message {
    std::string title, text;
    std::string kind;  // "info", "warning" or "error"
    std::vector<std::string> buttons;
    unsigned long parent = 0;
  };
  virtual Result<std::optional<std::size_t>> message(const Message& m) {
    (void)m;
    return err("message dialogs are not available");
  }
  // An open or save dialog; the chosen local paths (empty when cancelled). Fails like
  // message.
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
  };
  struct Files {
    bool save = false, directory = false, multiple = false;
    std::string title, default_path;
    std::vector<Filter> filters;
    unsigned long parent = 0;
  };
  virtual Result<std::vector<std::string>> choose_files(const Files& f) {
    (void)f;
    return err("file dialogs are not available");
  }
};
using FileChoice = FolderChoice;

// The GTK implementation (lv::platform_dialog_gtk).
std::shared_ptr<Dialogs> make_gtk_dialogs();

}  // namespace lv::platform
