#pragma once
// Handing files to the desktop: open with the default application for the file's type, and
// show a file selected in the file manager. Nothing here runs the file itself or starts a
// program with a caller's argument.
#include <memory>
#include <string>

#include "core/result.h"

namespace lv::platform {

struct OpenError {
  enum class Kind {
    NotFound,
    NoHandler,
    Refused,
    Other
  };
  Kind kind;
  std::string message;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an existing file or folder with its default handler. Executables, scripts and
  // desktop entries are refused.
  virtual StatusOf<OpenError> open(const std::string& path) = 0;
  // Asks the file manager to show the item selected.
  virtual Status reveal(const std::string& path) = 0;
  // Hands a URL to the desktop's handler for its scheme (the caller checks the scope).
  virtual Status open_url(const std::string& url) {
    (void)url;
    return err("opening URLs is not available");
  }
  // Whether this desktop has something that opens URLs of this one's scheme.
  virtual bool can_open_url(const std::string& url) {
    (void)url;
    return false;
  }
};

std::shared_ptr<Opener> make_system_opener();

}  // namespace lv::platform
