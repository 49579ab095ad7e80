#pragma once
// The commands whose bodies live in the shell, in front of the command layer's dispatcher:
// a request for one of them is answered here, every other request goes on to `inner`.
#include "core/ipc.h"

namespace lv::app {

ipc::Handler make_app_handler(ipc::Handler inner);
bool is_app_command(const std::string& name);

}  // namespace lv::app
