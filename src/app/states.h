#pragma once
// The shell's access to the small shared states (core/shared_states.h).
#include <string>

#include "core/shared_states.h"

namespace lv::app {

// Registers the shared states of the first moment that the shell owns (idempotent).
void register_shell_states();

CaptureInProgress& capture_in_progress();
std::string ui_lang();  // "ko" when unregistered or poisoned

}  // namespace lv::app
