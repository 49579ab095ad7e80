#pragma once
// The desktop toolkit's start and its main loop on the calling (main) thread.
#include <optional>
#include <string>
#include <vector>

namespace lv::platform {

// Initialises GTK; false when there is no display to open.
bool init_toolkit(int& argc, char**& argv);

// Whether GTK, left to itself, would type into the pages through Xlib's own input method:
// no module named by GTK_IM_MODULE or by the toolkit's settings (GTK then picks XIM for
// Korean, Japanese, Chinese and Thai locales), and no XIM server named by XMODIFIERS
// ("@im=<server>"; unset, empty or "@im=none" leave Xlib's built-in one, which only composes).
// Focused in a page that is painted without GL, that input method stops the page's paints
// from reaching the screen for as long as the program runs; GTK's own simple input method
// composes as it does.
bool only_xlib_input_method(const std::optional<std::string>& gtk_im_module, const std::string& im_module_setting,
                            const std::optional<std::string>& xmodifiers);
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
