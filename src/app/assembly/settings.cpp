// What the settings area needs of the areas built after it.
#include "app/assembly/settings.h"

#include "archive/cleanup.h"
#include "settings/commands.h"

namespace lv::app::assembly {
namespace {

class SettingsNeeds final : public settings::Needs {
 public:
  void auto_clean_pass() override { archive::start_auto_clean(); }
};

}  // namespace

void bind_settings(AppContext& ctx) {
  // Kept with the run's states, as long as the bindings that use it.
  ctx.states.emplace<SettingsNeeds>();
  settings::bind_commands(ctx, ctx.states.get<SettingsNeeds>());
}

}  // namespace lv::app::assembly
