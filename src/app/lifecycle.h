#pragma once
// Start at log-on, the start-up migration, the relaunch command and the store commands.
#include <optional>
#include <string>
#include <variant>

#include "app/ports.h"
#include "core/result.h"

namespace lv::app {

// Whether the program now starts with the session, or the error text.
Result<bool> apply_auto_start(bool enable);
bool is_auto_start_enabled();
Result<bool> set_auto_start(bool enable);
// On the loaded settings, before they are registered. Saves only when it migrated.
void migrate_auto_start(ShellSettings& s);

// Starts the executable again with "--relaunch", then ends this process. Answers (and keeps
// running) only when the new process could not be started: the error.
Status restart_app();
// Starts `exe --relaunch` with no inherited descriptor.
Status spawn_relaunch(const std::string& exe);

// Store updates: Linux builds are never packaged.
std::string check_for_update();  // "unsupported"
std::string install_update();    // "unsupported"

// True when one argument (program path included) equals "--autostart".
bool started_from_logon(int argc, char** argv);
// True when one argument equals "--relaunch" exactly.
bool has_relaunch_arg(int argc, char** argv);

}  // namespace lv::app
