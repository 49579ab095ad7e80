#include "app/run.h"

#include <gtk/gtk.h>

#include "core/log.h"
#include "core/paths.h"

namespace lv::app {

int run(int argc, char** argv) {
  log::init(paths::logs_dir());
  log::target("screen_capture_lib").info("[app] 시작");
  gtk_init(&argc, &argv);
  gtk_main();
  log::flush();
  return 0;
}

}  // namespace lv::app
