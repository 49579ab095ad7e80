#pragma once
// Opening a file with its default application and showing it in the file manager, for the
// page's open_file and open_folder. Each call makes its desktop call on a short thread of
// its own and answers after that thread ended.
#include <string>

#include "core/result.h"

#include "platform/opener.h"

namespace lv::output {

// The error text of a refused open: "ShellExecuteW failed (2)" for a missing file,
// "(31)" for a type without an application, else "(0): " + the system's message.
std::string open_error_text(const platform::OpenError& e);

// open_file: "file_not_found" when the path does not exist (no thread started), the texts
// above, or "open_file 스레드 패닉" when the thread failed.
Status open_file(platform::Opener& opener, const std::string& path);

// open_folder: reveals the item; when that fails, logs it and opens the parent folder.
// Only a failure of that fallback is answered.
Status open_folder(platform::Opener& opener, const std::string& path);

}  // namespace lv::output
