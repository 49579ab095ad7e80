#pragma once
// The seven system-wide shortcuts: registration at start, the two commands that change
// them, and the handler of each kind. The service keeps a table of what is really
// registered for each kind, so removals and "no change" decisions follow the system's
// state rather than the stored texts.
#include <array>
#include <optional>
#include <string>
#include <variant>

#include "app/accelerator.h"
#include "core/result.h"

namespace lv::app {

// What is registered with the system for each kind (main thread).
class ShortcutTable {
 public:
  std::optional<Shortcut> registered(ShortcutKind k) const { return table_[index_of(k)]; }
  // The kind other than `except` that holds `s`, if any.
  std::optional<ShortcutKind> holder(const Shortcut& s, std::optional<ShortcutKind> except) const;
  // Registers `s` for kind `k` (bound to its handler), then lets go of what `k` held
  // before; on an error nothing changed.
  Status register_kind(ShortcutKind k, const Shortcut& s);
  // Unregisters what the table holds for `k`; no call when it holds nothing.
  void unregister_kind(ShortcutKind k);
  void clear_for_test() { table_ = {}; }

 private:
  std::array<std::optional<Shortcut>, kShortcutKindCount> table_{};
};

ShortcutTable& shortcut_table();

// At start (set-up step): registers every kind from the settings, logs the report.
void register_shortcuts_from_settings();

// Commands. The stored text, or the error text.
Result<std::string> set_global_shortcut(const std::string& which, const std::string& combo);
// The defaults as stored ({"image":"Ctrl+Alt+C",...}), or the error text.
Result<std::string> reset_global_shortcuts();

// The press handler of one kind.
void shortcut_pressed(ShortcutKind k);
void handle_video_shortcut();

}  // namespace lv::app
