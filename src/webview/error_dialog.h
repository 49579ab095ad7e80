#pragma once
// A blocking error dialog (title "Error", one OK button; Escape and the close button answer
// as OK does). The text may hold the program's own <a href="https://...">links</a>; only
// http and https links open, through the desktop's default handler. Main thread only.
#include <string>

namespace lv::webview {

void show_error_dialog(const std::string& text);

}  // namespace lv::webview
