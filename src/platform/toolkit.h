#pragma once
// The desktop toolkit's start and its main loop on the calling (main) thread.
#include <optional>
#include <string>
#include <vector>

namespace lv::platform {

// Initialises GTK; false when there is no display to open.
bool init_toolkit(int& argc, char**& argv);
// Runs the default main loop until quit_main_loop().
void run_main_loop();
void quit_main_loop();

// Our own mapped toplevels' WM_CLASS names with a way to hide each (stray helper check).
struct OwnToplevel {
  std::string class_name;
  void* handle = nullptr;
};
std::vector<OwnToplevel> own_visible_toplevels();
void hide_own_toplevel(void* handle);

}  // namespace lv::platform
