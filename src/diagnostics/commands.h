#pragma once
// Binds the diagnostics commands in the command layer.
#include "context/app_context.h"

namespace lv::diagnostics {

// Binds `send_feedback` (message: optional text, includeLogs: bool → the report id).
// `ctx` outlives the binding.
void bind_feedback_commands(AppContext& ctx);

}  // namespace lv::diagnostics
