// Font families through fontconfig, which is what the pages' engine draws text with.
#include <fontconfig/fontconfig.h>

#include "platform/fonts.h"

namespace lv::platform {

std::string installed_family_for(const std::string& family, const std::string& lang) {
  FcPattern* want = FcPatternCreate();
  if (!want) return {};
  FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!lang.empty()) FcPatternAddString(want, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
  FcConfigSubstitute(nullptr, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcPattern* got = FcFontMatch(nullptr, want, &result);
  FcPatternDestroy(want);
  if (!got) return {};
  std::string first;
  bool installed = false;
  FcChar8* f = nullptr;
  for (int i = 0; !installed && FcPatternGetString(got, FC_FAMILY, i, &f) == FcResultMatch; ++i) {
    if (i == 0) first = reinterpret_cast<const char*>(f);
    installed = FcStrCmpIgnoreCase(f, reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
  }
  FcPatternDestroy(got);
  return installed ? family : first;
}

}  // namespace lv::platform
