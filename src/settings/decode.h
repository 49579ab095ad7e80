#pragma once
// Decoding of settings documents, from the file text and from a parsed command argument.
// Both accept the record as an object with the field keys or as an array of the fields in
// declaration order; keys the record does not know are ignored; a field the document
// leaves out takes its missing value (the default, except an empty save_folder and
// auto_start false). Decoding stops at the first fault and yields no record, except where the
// program loads its file (decode_settings_file), which passes over a field it cannot read.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/limits.h"
#include "settings/settings.h"

namespace lv::settings {

// The record of missing values: what an empty document decodes to.
Settings missing_settings();

// A parsed argument value; error texts carry no position.
Result<Settings> decode_settings_value(const nlohmann::json& v);
inline constexpr std::size_t kSettingsFieldCount = 16;

// A record from the page: its fields as decoded (over the missing values) and which of them
// the value gave, so that a partial record changes only what it names.
struct SettingsPatch {
  Settings values;
  std::array<bool, kSettingsFieldCount> given{};
  // `current` with the given fields replaced.
  Settings over(const Settings& current) const;
};
Result<SettingsPatch> decode_settings_patch(const nlohmann::json& v);

// The whole text of settings.json: one document followed by nothing but white space,
// nested at most 128 levels. Error texts end with " at line L column C".
Result<Settings> decode_settings_json(std::string_view text);

// The same text as the program loads it: a field whose value cannot be read (a wrong type, an
// unknown variant, a number out of range) takes its default alone and is listed in `unread`
// with its decoding error; the others are kept. Refused as a whole, as decode_settings_json
// refuses it, only when the text is not well-formed JSON, is not one record, holds a field
// twice or more positions than fields.
struct LoadedSettings {
  Settings settings;
  std::vector<FieldFault> unread;
};
Result<LoadedSettings> decode_settings_file(std::string_view text);

}  // namespace lv::settings
