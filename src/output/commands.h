#pragma once
// The page commands of capture output, bound in the command layer's table:
// copy_text_to_clipboard, get_toast_data, close_toast, open_file, open_folder, move_to_trash.
#include "context/app_context.h"

namespace lv::output {

// Registers ToastState in lv::states() (empty data).
void register_output_states();
// Declares ToastState for the dispatcher and binds the commands above over the context's
// clipboard, opener and trash; `ctx` outlives the bindings.
void bind_output_commands(AppContext& ctx);

}  // namespace lv::output
