#pragma once
// The error dialog's text as dialog markup: everything is escaped except the program's own
// anchors <a href="http(s)://...">label</a>, and only http and https links may be opened.
#include <string>
#include <string_view>

namespace lv::runtime {

std::string error_dialog_markup(std::string_view text);
bool error_dialog_link_allowed(std::string_view uri);

}  // namespace lv::runtime
