#pragma once
// Decoding of settings documents, from the file text and from a parsed command argument.
// Both accept the record as an object with the field keys or as an array of the fields in
// declaration order; keys the record does not know are ignored; a field the document
// leaves out takes its missing value (the default, except an empty save_folder and
// auto_start false). Decoding stops at the first fault and yields no record.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/settings.h"

namespace lv::settings {

// The record of missing values: what an empty document decodes to.
Settings missing_settings();

// A parsed argument value; error texts carry no position.
Result<Settings> decode_settings_value(const nlohmann::json& v);
// The same over `current`: fields the value leaves out keep their current values.
Result<Settings> decode_settings_update(const nlohmann::json& v, const Settings& current);

// The whole text of settings.json: one document followed by nothing but white space,
// nested at most 128 levels. Error texts end with " at line L column C".
Result<Settings> decode_settings_json(std::string_view text);

}  // namespace lv::settings
