#include "app/states.h"

#include "app/display_fit.h"
#include "core/state_registry.h"
#include "core/ui_lang.h"

namespace lv::app {

void register_shell_states() {
  auto& st = states();
  st.emplace<CaptureInProgress>();
  st.emplace<PendingVideoFormat>();
  st.emplace<UiLang>();
  // Until a page names its language, native texts follow the locale.
  if (auto l = st.try_get<UiLang>()) l->lang.set(ui_lang_from_process_locale());
}

CaptureInProgress& capture_in_progress() {
  auto p = states().try_get<CaptureInProgress>();
  if (!p) {
    states().emplace<CaptureInProgress>();
    p = states().try_get<CaptureInProgress>();
  }
  return *p;  // registered states live as long as the registry
}

std::string ui_lang() {
  auto p = states().try_get<UiLang>();
  if (!p) return "ko";
  auto l = p->lang.lock();
  if (l.poisoned()) return "ko";
  return *l;
}

}  // namespace lv::app
