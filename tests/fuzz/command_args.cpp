// libFuzzer target: one call of a command of the table, its body as the page sends it,
// decoded by the dispatcher's own argument decoding (Call::decode). Every call ends in
// decoded values or a refusal text, never a crash; the byte-array reader and the value
// tree agree on what a byte array is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/dispatch.h"
#include "commands/table.h"
#include "platform/null_platform.h"
#include "settings/commands.h"

using namespace lv::commands;

namespace {

// The table's commands without their shared-state parameters (no states are registered
// here), so that every named parameter is reached.
const std::vector<CommandSpec>& specs() {
  static const std::vector<CommandSpec> out = [] {
    std::vector<CommandSpec> v;
    for (CommandSpec c : command_table()) {
      std::erase_if(c.params, [](const ParamSpec& p) { return p.kind == ParamKind::State; });
      v.push_back(std::move(c));
    }
    return v;
  }();
  return out;
}

void check_byte_array_agreement(const std::string& text) {
  auto len = scan_value(text);
  if (!len || *len != text.size()) return;
  auto bytes = decode_byte_array(text);
  const bool direct = bytes.ok();
  nlohmann::json tree;
  try {
    tree = parse_member(text);
  } catch (const std::exception&) {
    if (direct) __builtin_trap();  // a number beyond a double is never a byte
    return;
  }
  bool generic = tree.is_array();
  if (generic)
    for (auto& e : tree)
      generic = generic && e.is_number_integer() && e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255;
  if (direct != generic) __builtin_trap();
  if (direct && bytes->size() != tree.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The Settings record decoder of update_settings, as the program registers it (over a
  // platform that offers nothing: no handler runs here).
  struct NoPasses final : lv::settings::Needs {
    void auto_clean_pass() override {}
  };
  static lv::SteadyClock clock;
  static lv::AppContext ctx{lv::platform::null_platform(), lv::states(), lv::tasks(), clock};
  static NoPasses needs;
  lv::settings::bind_commands(ctx, needs);
  return 0;
}

// The first byte picks the command (and whether the body is JSON); the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& table = specs();
  const CommandSpec& spec = table[(data[0] >> 1) % table.size()];
  lv::ipc::Request r;
  r.command = spec.name;
  r.caller_label = "main";
  r.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  r.json_body = (data[0] & 1) == 0;
  const std::string body = r.body;
  Call call(spec, std::move(r));
  // A refusal always explains itself.
  if (auto decoded = call.decode(); !decoded && decoded.error().empty()) __builtin_trap();
  check_byte_array_agreement(body);
  return 0;
}
