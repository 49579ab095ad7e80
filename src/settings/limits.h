#pragma once
// The limits of the settings' fields (the table of settings/fields.h) at work: a change from
// the page is refused at its first field out of bounds, and a loaded file is repaired field by
// field. Both read the same table.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace lv::settings {

// One field outside its limits (or, in a loaded file, one that could not be read): its key
// ("gif_fps", "shortcuts.global_image") and why, in the interface's language, naming it.
struct FieldFault {
  std::string field;
  std::string text;
};

// The first field that `next` changes from `current` and that breaks its limits.
std::optional<FieldFault> check_changes(const Settings& next, const Settings& current);

// Brings a loaded record within the limits: a count outside its range goes to the nearer end,
// unreported; any other field outside its limits takes its default (an empty save folder too;
// a save folder only for the faults of check_loaded_save_folder). Returns the fields that took
// a default other than their value, except an empty save folder.
std::vector<FieldFault> repair_loaded(Settings& s);

// The name the user knows a field by, with its key: "GIF frame rate (gif_fps)" (the key alone
// for a field without one).
std::string field_name(std::string_view key, bool english);

}  // namespace lv::settings
