// What the text-recognition area needs of the shell.
#include "app/assembly/ocr.h"

#include "app/window_helpers.h"
#include "ocr/commands.h"

namespace lv::app::assembly {
namespace {

class OcrNeeds final : public ocr::Needs {
 public:
  void decorate_window(const std::string& label) override {
    set_window_icon(label);
    (void)set_corner_preference(label);  // X11 has none; the result is dropped
  }
};

}  // namespace

void bind_ocr(AppContext& ctx) {
  // Kept with the run's states, as long as the bindings that use it.
  ctx.states.emplace<OcrNeeds>();
  ocr::bind_ocr_commands(ctx, ctx.states.get<OcrNeeds>());
}

}  // namespace lv::app::assembly
