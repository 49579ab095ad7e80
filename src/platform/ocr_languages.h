#pragma once
// The user's profile languages as Tesseract model names, and the language tags of models.
#include <optional>
#include <string>
#include <vector>

namespace lv::platform {

// LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order (unset ones are empty).
std::vector<std::string> profile_locale_values();

// Models for those values, first choice first, without repeats: LANGUAGE may list several
// languages ("ko:en"); "ko_KR.UTF-8" gives "kor", "C", "POSIX" and "C.UTF-8" give "eng".
// With nothing set, "eng".
std::vector<std::string> profile_models(const std::vector<std::string>& values);

// The language tag of a model ("eng" -> "en", "kor" -> "ko"); an unknown model is its own tag.
std::string model_tag(const std::string& model);

}  // namespace lv::platform
