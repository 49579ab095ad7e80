#pragma once
// Start at log-on: the XDG autostart entry that starts the program with "--autostart".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lv::platform {

class AutoStart {
 public:
  virtual ~AutoStart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;  // no entry to remove is no error
  // The registered state, or an error when it cannot be read. An entry counts as on only
  // when it starts this program and is not hidden or switched off.
  virtual Result<bool> is_enabled() = 0;
};

// "$XDG_CONFIG_HOME/autostart/lumivane.desktop", running `executable` with `args`.
std::shared_ptr<AutoStart> make_xdg_autostart(std::filesystem::path executable,
                                              std::vector<std::string> args);

// The entry's path for the current environment (empty without a config home).
std::filesystem::path xdg_autostart_file();

// One argument of an Exec= line, quoted and escaped by the Desktop Entry rules: the
// argument in double quotes with `"`, "`", `$` and `\` escaped, `%` doubled, and then
// backslashes doubled again as the string-value rule asks.
std::string desktop_exec_quote(const std::string& arg);

// The arguments an Exec= value starts (the program first): the string-value escapes undone,
// then split and unquoted by the Exec rules, `%%` read as `%` and field codes dropped.
std::vector<std::string> desktop_exec_arguments(const std::string& exec_value);

// The whole entry's text.
std::string desktop_entry_text(const std::filesystem::path& executable,
                               const std::vector<std::string>& args);

}  // namespace lv::platform
