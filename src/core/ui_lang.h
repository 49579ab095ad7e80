#pragma once
// The language of native texts: its start value from the locale, texts and window titles in
// the current language.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lv {

// "ko" when the locale that names the messages' language (LC_ALL, else LC_MESSAGES, else
// LANG; the first one set and not empty) begins with "ko", "en" otherwise.
std::string ui_lang_from_locale(const std::optional<std::string>& lc_all,
                                const std::optional<std::string>& lc_messages,
                                const std::optional<std::string>& lang);
// The same over the process environment.
std::string ui_lang_from_process_locale();

// `en` when the registered UiLang is "en", else `ko` (also without a UiLang).
std::string ui_text(std::string_view en, std::string_view ko);

// The title of window `label` in the current language; remembered so that a language
// change sets it again (native_titles).
std::string native_title(const std::string& label, std::string_view en, std::string_view ko);
void forget_native_title(const std::string& label);
// Every remembered window with its title in the current language.
std::vector<std::pair<std::string, std::string>> native_titles();

}  // namespace lv
