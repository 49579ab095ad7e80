#pragma once
// The desktop's fonts as its font configuration (fontconfig) resolves them.
#include <string>

namespace lv::platform {

// The family of the installed font that draws text asked for in `family`: `family` itself
// when it is installed, else the one the desktop puts in its place (its own choice for that
// name; with `lang`, such as "ko", one that covers that language). Empty when the desktop
// has no font at all.
std::string installed_family_for(const std::string& family, const std::string& lang);

}  // namespace lv::platform
