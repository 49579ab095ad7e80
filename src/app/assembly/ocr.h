#pragma once
#include "context/app_context.h"

namespace lv::app::assembly {

// Binds the text-recognition commands over `ctx`, with what the area needs of the shell.
void bind_ocr(AppContext& ctx);

}  // namespace lv::app::assembly
