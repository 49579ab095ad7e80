#pragma once
// The pages' framework operations ("plugin:<plugin>|<operation>"), answered natively beside
// the command dispatcher. Each call is first checked against the application configuration's
// allow list for the calling window's label; operations granted but not used by any page of
// this program answer "unsupported on this build".
//
//   web->set_ipc_handler(lv::framework::with_framework_operations(ctx, hooks, commands::handler()));
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ipc.h"
#include "context/app_context.h"
#include "core/result.h"

namespace lv::framework {

inline constexpr std::string_view kPrefix = "plugin:";

// What the application shell provides, given with the handler.
struct Hooks {
  // Restarts the program; answers only when that failed (the error).
  std::function<Status()> restart;
  // The self-updater's check: the JSON of the newer version ({version, notes, pub_date}),
  // "null" when there is none, or an error (thrown as std::exception).
  std::function<std::string()> check_update;
  // The folder a save dialog starts in when the page names only a file (the save folder of
  // the settings); empty leaves it to the dialog.
  std::function<std::string()> save_folder;
};

// Texts of the framework layer.
std::string refusal_text(std::string_view label, std::string_view plugin, std::string_view op);
std::string unsupported_text(std::string_view plugin, std::string_view op);

// Answers one framework call exactly once (from any thread), over the context's windows,
// monitors, opener and dialogs and the shell's `hooks`.
void dispatch(AppContext& ctx, const Hooks& hooks, ipc::Request request, ipc::Responder respond);

// The transport's handler: framework calls here (with `hooks`), everything else to
// `commands`. `ctx` outlives the handler.
ipc::Handler with_framework_operations(AppContext& ctx, Hooks hooks, ipc::Handler commands);

}  // namespace lv::framework
