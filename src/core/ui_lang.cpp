/*
 * Picks Korean or English for native texts from the UiLang state in the registry, and keeps both
 * titles of a labelled window there so they can be read later in the language then current. A
 * missing state or a poisoned language lock gives Korean; a missing state or a poisoned title lock
 * means no title is stored or listed. The start value comes from the locale, where the fallback is
 * English instead.
 */
#include "core/ui_lang.h"

#include <cstdlib>

#include "core/shared_states.h"
#include "core/state_registry.h"

namespace lv {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool english_now() {
  auto st = states().try_get<UiLang>();
  if (!st) return false;
  auto l = st->lang.lock();
  return !l.poisoned() && *l == "en";
}
}  // namespace

std::string ui_lang_from_locale(const std::optional<std::string>& lc_all,
                                const std::optional<std::string>& lc_messages,
                                const std::optional<std::string>& lang) {
  for (const auto* v : {&lc_all, &lc_messages, &lang}) {
    // The first non-empty value decides alone: LC_ALL=C with LANG=ko_KR.UTF-8 gives "en".
    if (!*v || (*v)->empty()) continue;
    return (*v)->rfind("ko", 0) == 0 ? "ko" : "en";
  }
  return "en";
}

std::string ui_lang_from_process_locale() {
  return ui_lang_from_locale(env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

std::string ui_text(std::string_view en, std::string_view ko) {
  return std::string(english_now() ? en : ko);
}

std::string native_title(const std::string& label, std::string_view en, std::string_view ko) {
  if (auto st = states().try_get<UiLang>()) {
    auto t = st->titles.lock();
    if (!t.poisoned()) (*t)[label] = {std::string(en), std::string(ko)};
  }
  return ui_text(en, ko);
}

void forget_native_title(const std::string& label) {
  if (auto st = states().try_get<UiLang>()) {
    auto t = st->titles.lock();
    if (!t.poisoned()) t->erase(label);
  }
}

std::vector<std::pair<std::string, std::string>> native_titles() {
  std::vector<std::pair<std::string, std::string>> out;
  auto st = states().try_get<UiLang>();
  if (!st) return out;
  // Read before the titles are locked, so the two locks are never held together; native_title also
  // lets go of the titles before it reads the language.
  const bool en = english_now();
  auto t = st->titles.lock();
  if (t.poisoned()) return out;
  for (auto& [label, texts] : *t) out.emplace_back(label, en ? texts.first : texts.second);
  return out;
}

}  // namespace lv
