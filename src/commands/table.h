#pragma once
// The table of every command the page can call: name, parameters in declared order, the
// thread it runs on and the form of its answer. The dispatcher accepts exactly these names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lv::commands {

enum class Runs {
  Main,
  Task
};

enum class ParamKind {
  Named,     // member `key` of the argument object
  App,       // the application handle
  Window,    // the calling window
  State,     // a registered shared state, looked up by its type
  Raw,       // the payload and the request headers as they arrived
};

enum class ArgType {
  None,
  Text,
  Bool,
  I32,
  U32,
  I64,
  U64,
  F64,
  Bytes,
  Record
};

struct ParamSpec {
  ParamKind kind = ParamKind::Named;
  std::string key;         // camelCase argument key, or the extractor's key
  ArgType type = ArgType::None;
  bool optional = false;   // absent or null gives none
  std::string type_name;   // state type ("SettingsState") or record type ("VideoRect")
};

struct CommandSpec {
  std::string name;
  std::vector<ParamSpec> params;
  Runs runs = Runs::Task;
  std::string answer;  // the answer's form, for the record: "null", "text or null", "Settings", ...
  std::string owner;   // the area whose handler serves it
  // The largest request body taken, checked before it is read whole or parsed (0: the
  // transport's own cap).
  std::uint64_t max_body = 0;
};

// The largest update_settings request: a whole record at its limits is a few KiB.
inline constexpr std::uint64_t kMaxSettingsRequestBytes = 64 * 1024;

// All commands, in name order.
const std::vector<CommandSpec>& command_table();
// The command of that exact name (byte for byte), or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace lv::commands
