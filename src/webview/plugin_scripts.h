#pragma once
// The page scripts of the opener and dialog plugins, run in every page before its own:
// - a left click, not already handled by the page and made without Meta and Alt, on a link
//   (the nearest one on the event's path) with an http, https, mailto or tel address whose
//   target is "_blank", or made with Ctrl or Shift held, is cancelled in the page and its
//   address opened by the desktop's default handler (plugin:opener|open_url);
// - alert shows a native message box without waiting for it, and confirm shows a native
//   OK/Cancel box and answers a promise of the user's choice (plugin:dialog|message).
//   prompt stays the engine's own.
#include <string>

namespace lv::webview {

std::string plugin_page_scripts();

}  // namespace lv::webview
