// The shell's command bodies bound in the command layer's table.
#include <nlohmann/json.hpp>

#include "app/entry_flows.h"
#include "app/lifecycle.h"
#include "app/services.h"
#include "app/shortcuts.h"
#include "app/tray_menu.h"
#include "app/wiring.h"
#include "commands/dispatch.h"
#include "core/shared_states.h"
#include "platform/packaging.h"
#include "platform/windows.h"

namespace lv::app {

namespace {
commands::Answer text(const std::string& s) { return commands::Answer::text(s); }
}  // namespace

// Binding runs inside make_real_services before its flows are filled in, so the handlers capture
// nothing and look up windows() and flows() on each call.
void bind_app_commands() {
  using commands::Answer;
  using commands::Call;
  commands::declare_state<UiLang>("UiLang");
  commands::declare_state<PendingVideoFormat>("PendingVideoFormat");
  commands::declare_state<CaptureInProgress>("CaptureInProgress");

  commands::bind("set_ui_language", [](Call& c) {
    set_ui_language(c.text("lang"));
    return Answer::null();
  });
  commands::bind("set_auto_start", [](Call& c) {
    auto r = set_auto_start(c.flag("enable"));
    return r ? Answer::of(*r) : Answer::error(r.error());
  });
  commands::bind("restart_app", [](Call&) {
    // Only answers when the new process could not be started.
    return Answer::error(restart_app().error());
  });
  commands::bind("is_packaged_build", [](Call&) { return Answer::of(platform::is_packaged_build()); });
  commands::bind("check_for_update", [](Call&) { return text(check_for_update()); });
  commands::bind("install_update", [](Call&) { return text(install_update()); });
  commands::bind("set_global_shortcut", [](Call& c) {
    auto r = set_global_shortcut(c.text("which"), c.text("combo"));
    return r ? text(*r) : Answer::error(r.error());
  });
  // While a shortcut field records, its window holds the keyboard, so that the page sees
  // every combination, those another program grabs included.
  commands::bind("hold_keyboard", [](Call& c) {
    // With no window service the page gets false, not an error.
    auto* ws = windows();
    return Answer::of(ws && ws->hold_keyboard(c.window_label(), c.flag("on")));
  });
  commands::bind("reset_global_shortcuts", [](Call&) {
    auto r = reset_global_shortcuts();
    return r ? Answer::json(*r) : Answer::error(r.error());
  });
  // monitorIndex may be absent; only the kinds "full_screen" and "video_fullscreen" then answer
  // with an error, before the main window is hidden. Null means the request was accepted, not that
  // a capture began: a flow refused because a picker is showing only logs that.
  commands::bind("start_capture_from_main", [](Call& c) {
    Status started = start_capture_from_main(c.text("kind"), c.opt_u64("monitorIndex"));
    return started ? Answer::null() : Answer::error(started.error());
  });
  // Unlike the command above, this one hands the flow's own Status back, so a failed start reaches
  // the page as an error.
  commands::bind("start_video_window", [](Call& c) {
    Status started = flows().start_video_window(c.i64("hwnd"));
    return started ? Answer::null() : Answer::error(started.error());
  });
  // Reading consumes the value: the first call after a format was stored gets it, and later calls
  // get null until another is stored. The lock spans both the move and the reset, so two calls at
  // once cannot both receive it.
  commands::bind("take_pending_video_format", [](Call& c) {
    auto& st = c.state<PendingVideoFormat>("state");
    auto l = st.format.lock();
    std::optional<std::string> v = std::move(*l);
    // Moving from an optional leaves it engaged with a moved-from string, so without this reset
    // the next call would answer with leftover text instead of null.
    l->reset();
    return v ? Answer::text(std::string_view(*v)) : Answer::null();
  });
}

}  // namespace lv::app
