/*
 * Turns the locale values of the environment into an ordered list of Tesseract model names, and
 * turns a model name back into a language tag. Reading the environment is kept apart from
 * choosing: profile_models works only on the list it is given, so the order of that list is the
 * contract between the two. Each value goes through model_of, and kModels serves both directions.
 */
#include "platform/ocr_languages.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace lv::platform {

namespace {

// Two-letter language codes and the Tesseract model of each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kModels{{
    {"en", "eng"},
    {"ko", "kor"},
    {"ja", "jpn"},
    {"zh", "chi_sim"},
    {"de", "deu"},
    {"fr", "fra"},
    {"es", "spa"},
    {"it", "ita"},
    {"pt", "por"},
    {"ru", "rus"},
    {"nl", "nld"},
    {"pl", "pol"},
    {"sv", "swe"},
    {"tr", "tur"},
    {"uk", "ukr"},
    {"vi", "vie"},
    {"ar", "ara"},
    {"he", "heb"},
    {"hi", "hin"},
    {"th", "tha"},
    {"cs", "ces"},
    {"da", "dan"},
    {"fi", "fin"},
    {"el", "ell"},
    {"hu", "hun"},
    {"id", "ind"},
    {"nb", "nor"},
    {"ro", "ron"},
    {"bg", "bul"},
    {"sk", "slk"},
}};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The model of one locale value ("ko_KR.UTF-8", "en", "C"); none for an empty value.
std::optional<std::string> model_of(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::string v(value);
  // Without a separator find_first_of gives npos and the whole value is taken; ".UTF-8" leaves
  // nothing and gives no model.
  std::string lang = lower(v.substr(0, v.find_first_of("_.@")));
  if (lang.empty()) return std::nullopt;
  if (lang == "c" || lang == "posix") return std::string("eng");
  // The region is read from v, which keeps its case: "zh_TW.UTF-8" has "_TW" at index 2. Other
  // Chinese values fall through to chi_sim.
  if (lang == "zh" && v.size() > 3 && (v.substr(2, 3) == "_TW" || v.substr(2, 3) == "_HK"))
    return std::string("chi_tra");
  for (const auto& [code, model] : kModels)
    if (code == lang) return std::string(model);
  // A code outside the table passes through in lower case as its own model name.
  return lang;
}

}  // namespace

std::vector<std::string> profile_locale_values() {
  std::vector<std::string> out;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // An unset variable still takes its place, because profile_models knows LANGUAGE by index 0.
    out.emplace_back(v ? v : "");
  }
  return out;
}

std::vector<std::string> profile_models(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  // Drops values without a model and repeats; a linear search keeps the order of first appearance.
  auto add = [&](std::string_view v) {
    auto m = model_of(v);
    if (m && std::find(out.begin(), out.end(), *m) == out.end()) out.push_back(*m);
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string_view v = values[i];
    if (i == 0) {  // LANGUAGE: a colon-separated list
      // With "ko:en" start goes 0, 3, 6 and the loop ends past size 5. The last step to size + 1
      // is what ends it; empty pieces are dropped by add.
      for (std::size_t start = 0; start <= v.size();) {
        std::size_t colon = v.find(':', start);
        if (colon == std::string_view::npos) colon = v.size();
        add(v.substr(start, colon - start));
        start = colon + 1;
      }
    } else {
      add(v);
    }
  }
  if (out.empty()) out.emplace_back("eng");
  return out;
}

std::string model_tag(const std::string& model) {
  // chi_tra is not in kModels, so without this line it would come back as its own tag.
  if (model == "chi_tra") return "zh";
  for (const auto& [code, m] : kModels)
    if (m == model) return std::string(code);
  return model;
}

}  // namespace lv::platform
