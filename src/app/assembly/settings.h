#pragma once
#include "context/app_context.h"

namespace lv::app::assembly {

// Binds the settings commands over `ctx`, with what the area needs of the library.
void bind_settings(AppContext& ctx);

}  // namespace lv::app::assembly
