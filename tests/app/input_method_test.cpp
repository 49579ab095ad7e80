// When the program keeps its pages off Xlib's own input method: only where GTK would fall
// back to it by itself.
#include <gtest/gtest.h>

#include "platform/toolkit.h"

namespace lv::platform {
namespace {

// Replacement needs all three sources to name nothing; a method named in any one of them is enough
// to leave the choice alone.
TEST(InputMethod, OnlyGtksOwnFallBackToXlibsInputMethodIsReplaced) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    // No value stands for an unset variable, "" for one set but empty; the cases treat both alike.
    O gtk_im_module;
    std::string setting;
    O xmodifiers;
    bool replaced;
  };
  // The server is what follows "@im=" up to the next '@': "@im=uim@foo=bar" names uim, while
  // "@im=" and "@im=none" name no server.
  const Case cases[] = {
      {"nothing named anywhere", std::nullopt, "", std::nullopt, true},
      {"XMODIFIERS empty", std::nullopt, "", "", true},
      {"XMODIFIERS names no server", std::nullopt, "", "@im=none", true},
      {"XMODIFIERS names an empty server", std::nullopt, "", "@im=", true},
      {"an XIM server named", std::nullopt, "", "@im=nimf", false},
      {"an XIM server named among other modifiers", std::nullopt, "", "@im=uim@foo=bar", false},
      {"GTK_IM_MODULE names one", "ibus", "", std::nullopt, false},
      {"GTK_IM_MODULE asks for XIM itself", "xim", "", std::nullopt, false},
      {"GTK_IM_MODULE empty", "", "", std::nullopt, true},
      {"the desktop's settings name one", std::nullopt, "fcitx", std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(only_xlib_input_method(c.gtk_im_module, c.setting, c.xmodifiers), c.replaced) << c.what;
}

}  // namespace
}  // namespace lv::platform
