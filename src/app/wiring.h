#pragma once
// Where the shell meets the other areas. The steps of areas not built yet (recording, text
// recognition, diagnostics) are empty seams.
#include <functional>
#include <memory>

#include "app/services.h"
#include "context/app_context.h"
#include "core/ipc.h"
#include "settings/store.h"

namespace lv::webview {
class WebKitWindows;
}

namespace lv::app {

// The services of a real run (toolkit initialised) over the program's context, whose own
// windows are `web`: platform facilities and area adapters (app/assembly/program.cpp).
Services make_real_services(AppContext& ctx, std::shared_ptr<webview::WebKitWindows> web);

// The fourteen states of the first moment: the shell's own and the other areas'.
void register_run_states();
// The states the set-up step adds after the settings (recording frame and pipeline).
void register_setup_area_states();
// Library database, text-recognition worker, revival, thumbnails, one clean-up pass.
void open_library_and_workers(AppContext& ctx);
// The display watcher task (every 700 ms).
void start_display_watcher();
// The command layer's dispatcher, with every area's commands bound over `ctx`.
ipc::Handler make_command_dispatcher(AppContext& ctx);

// The settings record over the settings area (app/settings_port.cpp).
// `tell` shows the user what the load could not keep (empty: an information box).
// `faults`: what a test makes the store's file work meet.
std::shared_ptr<SettingsPort> make_settings_port(std::function<void(const std::string& text)> tell = {},
                                                 settings::StoreFaults faults = {});
// Binds the shell's command bodies in the command layer (app/commands.cpp).
void bind_app_commands();

}  // namespace lv::app
